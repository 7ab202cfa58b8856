#include "server/FileChannel.h"

#include "foundation/Codes.h"
#include "foundation/DateTime.h"
#include "protocol/FileChannel.h"
#include "protocol/WiTcpClient.h"
#include "server/Connection.h"
#include "server/RequestItems.h"
#include "server/Security.h"
#include "server/ServerState.h"
#include "server/Store.h"
#include "server/UploadCommitter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtEndian>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace ov {

namespace {

using filechannel::kChunk;
constexpr std::int32_t kComplete = filechannel::kTrailerComplete;
constexpr std::int32_t kStopped = filechannel::kTrailerStopped;
static_assert(sizeof(filechannel::Trailer) == 4, "trailers are read and written as 32-bit integers");
constexpr int kMaxRequestLine = 1024 * 1024;
constexpr int kMaxSubFolders = 64;
// How long a stop trailer must stand alone before it counts as one (see receiveData).
constexpr int kStopGraceMs = 500;
// Dirty pages of an upload are handed to the disk as they pile up, so that the fsync at the
// end has little left to do.
constexpr qint64 kWritebackEvery = 8 * 1024 * 1024;
// Uploads up to this size are awaited by the group being formed (see UploadCommitter::Arrival).
constexpr qint64 kArrivingSize = 256 * 1024;

void putInt32(QByteArray &out, std::int32_t v)
{
    wire::PutInt32BE(out, v);
}

void putInt64(QByteArray &out, std::int64_t v)
{
    char b[8];
    qToBigEndian<qint64>(v, b);
    out.append(b, 8);
}

std::int64_t getInt64(const char *b)
{
    return qFromBigEndian<qint64>(b);
}

QByteArray int32Bytes(std::int32_t v)
{
    QByteArray out;
    putInt32(out, v);
    return out;
}

QByteArray int64Bytes(std::int64_t v)
{
    QByteArray out;
    putInt64(out, v);
    return out;
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int openFile(const QString &path, int flags)
{
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600);
}

// The partial data of an upload, kept under its upload's key. A name with a second link is a
// stored file's data that a crash left behind under its old name: it is dropped, not written.
int openPartial(const QString &path)
{
    const int fd = openFile(path, O_RDWR | O_CREAT);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_nlink <= 1)
        return fd;
    ::close(fd);
    ::unlink(QFile::encodeName(path).constData());
    return openFile(path, O_RDWR | O_CREAT | O_EXCL);
}

bool writeFully(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// The little-endian value of the eight bytes before offset, as the resume proofs carry it.
bool lastEightBefore(int fd, qint64 offset, qint64 &value)
{
    char b[8];
    if (offset < 8 || ::pread(fd, b, 8, off_t(offset - 8)) != 8)
        return false;
    value = qFromLittleEndian<qint64>(b);
    return true;
}

QByteArray keyHash(const QStringList &parts)
{
    return QCryptographicHash::hash(parts.join(QLatin1Char('|')).toUtf8(), QCryptographicHash::Sha256).toHex();
}

QString ticksText(double days)
{
    return QString::number(DateTimeToTicks(DateTime::fromDays(days)));
}

double modifiedFrom(const QString &text)
{
    const qint64 ticks = tagInt(text, QStringLiteral("ModifyDate"));
    return ticks > 0 ? TicksToDateTime(ticks).days : DateTime::now().days;
}

// A size item: a decimal number of at least 0; -1 when missing or not one.
qint64 sizeFrom(const QString &text)
{
    bool ok = false;
    const qint64 v = GetTagValue(text, QStringLiteral("Size")).toLongLong(&ok);
    return ok && v >= 0 ? v : -1;
}

// Whether the stored blob holds the same bytes as the file at path.
bool sameContent(Store &store, const QString &blob, const QString &path)
{
    if (auto held = store.heldBlob(blob)) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && f.size() == held->size() && f.readAll() == *held;
    }
    QFile fa(store.blobPath(blob)), fb(path);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    QByteArray ba(256 * 1024, Qt::Uninitialized), bb(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 na = fa.read(ba.data(), ba.size());
        const qint64 nb = fb.read(bb.data(), bb.size());
        if (na != nb || na < 0)
            return false;
        if (na == 0)
            return true;
        if (memcmp(ba.constData(), bb.constData(), size_t(na)) != 0)
            return false;
    }
}

enum class DataEnd { Complete, Stopped, Broken, TooLarge };

struct DataResult {
    DataEnd end = DataEnd::Broken;
    qint64 size = 0;     // offset + length as the client announced them
    qint64 received = 0; // data bytes this attempt stored
};

// The data phase of an upload into path. head (the status) goes out first, then the resume
// offer: how many bytes path holds and the value of its last eight (0 and 0 without resume).
// size < 0 leaves the size to the client's offset and length, refused above limit. Each
// chunk is written as it arrives; the file is synced once, when the trailer says complete, unless
// the caller leaves that to the commit (sync false). With memory given the data goes there instead
// of fd (a small upload of known size, never resumed).
DataResult receiveData(Connection &c, const QByteArray &head, int fd, qint64 size, bool resume, qint64 limit,
                       bool sync = true, QByteArray *memory = nullptr)
{
    DataResult r;
    struct stat st {};
    qint64 held = !memory && ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
    qint64 lastEight = 0;
    if (memory || !resume || (size >= 0 && held > size) || (held > 0 && !lastEightBefore(fd, held, lastEight))) {
        held = 0;
        lastEight = 0;
    }
    QByteArray out = head;
    putInt64(out, held);
    putInt64(out, lastEight);
    if (!c.writeAll(out))
        return r;

    char b16[16];
    if (!c.readExact(b16, 16))
        return r;
    const qint64 offset = getInt64(b16);
    const qint64 count = getInt64(b16 + 8);
    // The client starts where the server holds data, or from the beginning.
    if (offset < 0 || count < 0 || (offset != 0 && offset != held) || count > LLONG_MAX - offset ||
        (size >= 0 && offset + count != size)) {
        qCDebug(lcServer) << "upload refused: offset" << offset << "length" << count << "held" << held << "size"
                          << size;
        return r;
    }
    r.size = offset + count;
    if (r.size > limit) {
        r.end = DataEnd::TooLarge;
        return r;
    }
    if (memory) {
        if (size < 0 || size > Store::kHeldBlobLimit)
            return r;
        memory->clear();
        memory->reserve(count);
    } else if (::ftruncate(fd, off_t(offset)) != 0 || ::lseek(fd, off_t(offset), SEEK_SET) < 0) {
        return r;
    }

    QByteArray buffer(kChunk, Qt::Uninitialized);
    char *buf = buffer.data();
    qint64 pos = offset;
    qint64 handedOff = offset;
    const qint64 end = offset + count;
    while (pos < end) {
        const qint64 intoChunk = (pos - offset) % kChunk;
        const qint64 want = qMin(kChunk - intoChunk, end - pos);
        qint64 n = 0;
        if (intoChunk == 0 && pos > offset) {
            // A client that stops early writes its stop trailer where its next chunk would
            // begin and then waits for the answer: four bytes with nothing after them. Data
            // that merely starts with those bytes is followed by more.
            if (want < 4) {
                const char *p = c.peek(4);
                if (!p)
                    return r;
                if (wire::GetInt32BE(p) == kStopped && !c.hasMoreThan(4, kStopGraceMs)) {
                    c.skip(4);
                    r.end = DataEnd::Stopped;
                    return r;
                }
                if (!c.readExact(buf, want))
                    return r;
                n = want;
            } else {
                n = c.readSome(buf, want);
                while (n > 0 && n < 4) {
                    const qint64 more = c.readSome(buf + n, want - n);
                    if (more <= 0)
                        return r;
                    n += more;
                }
                if (n <= 0)
                    return r;
                if (n == 4 && wire::GetInt32BE(buf) == kStopped && !c.hasMoreThan(0, kStopGraceMs)) {
                    r.end = DataEnd::Stopped;
                    return r;
                }
            }
        } else {
            n = c.readSome(buf, want);
            if (n <= 0)
                return r;
        }
        if (memory) {
            memory->append(buf, n);
        } else if (!writeFully(fd, buf, n)) {
            qCWarning(lcServer) << "cannot write an upload:" << strerror(errno);
            return r;
        }
        pos += n;
        r.received += n;
#ifdef __linux__
        if (!memory && pos - handedOff >= kWritebackEvery) {
            ::sync_file_range(fd, off_t(handedOff), off_t(pos - handedOff), SYNC_FILE_RANGE_WRITE);
            handedOff = pos;
        }
#endif
    }
    char trailer[4];
    if (!c.readExact(trailer, 4))
        return r;
    if (wire::GetInt32BE(trailer) != kComplete) {
        r.end = DataEnd::Stopped;
        return r;
    }
    // Synced here, by each upload's own worker beside the others, so that a group of uploads
    // waits only for the names of its files and its rows.
    if (sync && !memory && ::fdatasync(fd) != 0) {
        qCWarning(lcServer) << "cannot sync an upload:" << strerror(errno);
        return r;
    }
    r.end = DataEnd::Complete;
    return r;
}

const char *stateOf(DataEnd end, bool stored)
{
    if (stored)
        return "done";
    return end == DataEnd::TooLarge ? "refused" : "partial";
}

// Releases a claimed upload key when the transfer ends, however it ends.
class Claim {
public:
    Claim(UploadRegistry &registry, QByteArray key) : m_registry(registry), m_key(std::move(key)) {}
    ~Claim() { m_registry.release(m_key); }
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

private:
    UploadRegistry &m_registry;
    QByteArray m_key;
};

QString busyText(THS_Language lang)
{
    return lang == HSL_CN ? QStringLiteral("该文件的另一次上传仍在进行，请稍后再试。")
                          : QStringLiteral("Another upload of this file is still running; try again shortly.");
}

} // namespace

FileChannel::FileChannel(Store &store, ServerState &state, const std::atomic<bool> &stopping, int timeoutMs,
                         UploadCommitter *committer)
    : m_store(store), m_state(state), m_stopping(stopping), m_timeoutMs(timeoutMs), m_committer(committer)
{
}

bool FileChannel::storeUpload(const std::function<void(Store &)> &work, UploadCommitter::Arrival *arrival, int dataFd)
{
    if (m_committer)
        return arrival ? m_committer->commit(work, *arrival, dataFd) : m_committer->commit(work);
    if (dataFd >= 0 && ::fdatasync(dataFd) != 0) {
        qCWarning(lcServer) << "cannot sync an upload:" << strerror(errno);
        return false;
    }
    try {
        work(m_store);
        return true;
    } catch (const std::exception &e) {
        qCWarning(lcServer) << "cannot store an upload:" << e.what();
        return false;
    }
}

THS_Language FileChannel::languageOf(const QString &text)
{
    return requestLanguage(text, m_store.setting(QStringLiteral("language")));
}

qint64 FileChannel::userOf(const QString &text)
{
    return m_state.sessions.userOf(GetTagValue(text, QStringLiteral("EncryptCode")));
}

void FileChannel::serve(Connection &c)
{
    std::int32_t kind = 0;
    QString text;
    if (!ReadTransferRequest(c, kind, text))
        return;
    // From here a transfer lasts as long as data keeps coming; silence still runs into the
    // read time-out.
    c.clearReadDeadline();
    switch (kind) {
    case filechannel::KindUpload:
        uploadFile(c, text);
        break;
    case filechannel::KindDownload:
        download(c, text, false);
        break;
    case filechannel::KindNewVersion:
        uploadVersion(c, text);
        break;
    case filechannel::KindItemData:
        uploadItem(c, text);
        break;
    case filechannel::KindApiDownload:
        download(c, text, true);
        break;
    default:
        c.writeAll(int32Bytes(rc::InvalidData));
        break;
    }
}

bool ReadTransferRequest(Connection &c, std::int32_t &kind, QString &text)
{
    char b4[4];
    if (!c.readExact(b4, 4))
        return false;
    kind = wire::GetInt32BE(b4);
    QByteArray line;
    if (!c.readLine(line, kMaxRequestLine))
        return false;
    try {
        text = DecodeHexText(QString::fromLatin1(line));
    } catch (const std::exception &) {
        text.clear();
    }
    return true;
}

void FileChannel::uploadFile(Connection &c, const QString &text)
{
    const THS_Language lang = languageOf(text);
    // Every answer of this kind ends with a file key, refusals too.
    auto refuse = [&](int code, qint64 key = 0, const QString &message = {}) {
        QByteArray out;
        putInt32(out, code);
        if (code == filechannel::RefusedWithText)
            out += EncodeHexText(message).toLatin1() + "\r\n";
        putInt64(out, key);
        c.writeAll(out);
    };
    // The checks read from one snapshot, which ends before the wait for the upload's key.
    std::optional<ReadTransaction> snapshot(std::in_place, m_store.db());
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser);
    const qint64 ownerId = tagInt(text, QStringLiteral("DestOwnerId"));
    if (!m_store.canAccess(user, ownerId) || m_store.ownerKind(ownerId) == OwnerKind::None)
        return refuse(rc::NoPrivilege);
    const qint64 folderId = tagInt(text, QStringLiteral("DestFolderId"));
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList subFolders =
        GetTagValue(text, QStringLiteral("SubFolderName")).split(separators, Qt::SkipEmptyParts);
    if (subFolders.size() > kMaxSubFolders)
        return refuse(rc::InvalidData);
    for (const QString &name : subFolders) {
        if (!IsValidItemName(name))
            return refuse(rc::InvalidData);
    }
    if (folderId > 0) {
        auto f = m_store.folder(folderId);
        if (!f || f->ownerId != ownerId)
            return refuse(rc::FolderMissing);
    } else if (folderId < 0 || subFolders.isEmpty()) {
        // Files live in folders; without one only a sub-folder path names where.
        return refuse(rc::FolderMissing);
    }
    // The client sends its whole local path: only the file name is kept.
    const QString name = GetTagValue(text, QStringLiteral("PathAndName")).split(separators).last();
    const qint64 size = sizeFrom(text);
    if (!IsValidItemName(name) || size < 0)
        return refuse(rc::InvalidData);
    if (size > m_store.uploadLimitBytes())
        return refuse(rc::TooLarge);
    if (!m_store.isTypeAllowed(name))
        return refuse(rc::NoPrivilege);
    const double modified = modifiedFrom(text);
    const QString ticks = ticksText(modified);

    // One upload is the same user sending the same file (name, size, time) to the same place:
    // its partial data is kept under this key until it completes.
    const QByteArray key =
        keyHash({QStringLiteral("1"), QString::number(user), QString::number(ownerId), QString::number(folderId),
                 subFolders.join(QLatin1Char('\\')).toLower(), name.toLower(), QString::number(size), ticks});
    snapshot.reset();
    if (!m_state.uploads.claim(key, c.socket(), m_timeoutMs))
        return refuse(filechannel::RefusedWithText, 0, busyText(lang));
    Claim claim(m_state.uploads, key);
    const QString partial =
        m_store.partialDir() + QLatin1Char('/') + QString::fromLatin1(key) + QStringLiteral(".part");

    snapshot.emplace(m_store.db());
    // A file of that name already there: the upload becomes its next version.
    qint64 target = folderId;
    for (const QString &sub : subFolders) {
        target = m_store.findChildFolder(ownerId, target, sub);
        if (!target)
            break;
    }
    if (auto existing = target ? m_store.fileByName(target, name) : std::nullopt) {
        if (existing->lockUser && existing->lockUser != user)
            return refuse(rc::Locked);
        if (existing->writeAudit)
            return refuse(rc::InAudit);
        if (existing->size == size && ticksText(existing->modified) == ticks) {
            QFile::remove(partial);
            return refuse(rc::Unchanged, existing->id);
        }
    }

    snapshot.reset();
    // A small upload is received whole and held in the database with its rows, where each
    // group's commit is synced.
    const bool held = m_committer && size <= Store::kHeldBlobLimit;
    QByteArray bytes;
    const Fd fd(held ? -1 : openPartial(partial));
    if (!held && fd.get() < 0) {
        qCWarning(lcServer) << "cannot open" << partial << strerror(errno);
        return refuse(filechannel::RefusedWithText, 0, GetResultText(rc::InvalidData, lang));
    }
    // Its data follows the answer at once: the group being formed may wait for it.
    std::optional<UploadCommitter::Arrival> arrival;
    if (size <= kArrivingSize)
        arrival.emplace(m_committer);
    // A small upload's data file is synced while its group is formed and stored, beside the others.
    const bool syncLater = arrival && m_committer && !held;
    const DataResult data = receiveData(c, int32Bytes(filechannel::UploadAccepted), fd.get(), size, true, LLONG_MAX,
                                        !syncLater, held ? &bytes : nullptr);
    qint64 fileKey = 0;
    auto record = [&](Store &store) {
        // Counted before the answer, so that whoever waits for the answer finds the count.
        store.recordUpload(UploadRecord{0, QString::fromLatin1(key), user, filechannel::KindUpload, name, size,
                                        data.received, 0, QString::fromLatin1(stateOf(data.end, fileKey != 0)), fileKey,
                                        0});
    };
    bool recorded = false; // stored (in a group: counted too)
    if (data.end == DataEnd::Complete) {
        recorded = storeUpload(
            [&](Store &store) {
                fileKey = 0;
                Transaction t(store.db());
                // The sub-folders come into being with the file; the folder may have gone meanwhile.
                auto targetFolder = [&]() -> qint64 {
                    if (folderId > 0 && !store.folder(folderId))
                        return 0;
                    qint64 id = folderId;
                    int code = 0;
                    for (const QString &sub : subFolders) {
                        id = store.ensureFolder(ownerId, id, sub, &code);
                        if (!id)
                            return 0;
                    }
                    return id;
                };
                const qint64 folder = targetFolder();
                auto existing = folder ? store.fileByName(folder, name) : std::nullopt;
                if (existing && ((existing->lockUser && existing->lockUser != user) || existing->writeAudit)) {
                    // Locked or put under audit while the data came: the data waits for the next attempt.
                } else if (existing) {
                    if (held)
                        store.addVersionFromUpload(existing->id, size, modified, user, QString(), false, bytes);
                    else
                        store.addVersionFromUpload(existing->id, size, modified, user, QString(), false, partial);
                    fileKey = existing->id;
                } else if (folder) {
                    NewFile file;
                    file.ownerId = ownerId;
                    file.folderId = folder;
                    file.name = name;
                    file.size = size;
                    file.modified = modified;
                    file.userId = user;
                    file.description = GetTagValue(text, QStringLiteral("Summary"), false);
                    file.properties = GetTagValue(text, QStringLiteral("FielPrt"), false);
                    file.sc = int(tagInt(text, QStringLiteral("SC")));
                    file.nameHash = tagInt(text, QStringLiteral("NameHash"));
                    fileKey = held ? store.addFileFromUpload(file, bytes) : store.addFileFromUpload(file, partial);
                }
                t.commit();
                if (fileKey)
                    store.audit(user, existing ? QStringLiteral("upload-version") : QStringLiteral("upload"), fileKey,
                                name);
                // In the group's transaction the count costs no commit of its own.
                if (m_committer)
                    record(store);
            },
            arrival ? &*arrival : nullptr, syncLater ? fd.get() : -1);
        if (!recorded)
            fileKey = 0;
    }
    if (!recorded || !m_committer) {
        try {
            record(m_store);
        } catch (const std::exception &e) {
            qCWarning(lcServer) << "cannot count an upload:" << e.what();
        }
    }
    if (data.end == DataEnd::Complete || data.end == DataEnd::Stopped)
        c.writeAll(int64Bytes(fileKey));
}

void FileChannel::uploadVersion(Connection &c, const QString &text)
{
    auto refuse = [&](int code) { c.writeAll(int32Bytes(code)); };
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser);
    const qint64 key = tagInt(text, QStringLiteral("Key"));
    auto f = m_store.file(key);
    if (!f)
        return refuse(rc::FileMissing);
    if (f->deleted)
        return refuse(rc::Deleted);
    if (!m_store.canAccess(user, f->ownerId))
        return refuse(rc::NoPrivilege);
    if (f->lockUser && f->lockUser != user)
        return refuse(rc::Locked);
    if (tagBool(text, QStringLiteral("IsCheckin")) && f->lockUser != user)
        return refuse(rc::CheckOutFirst);
    const qint64 size = sizeFrom(text);
    if (size < 0)
        return refuse(rc::InvalidData);
    if (size > m_store.uploadLimitBytes())
        return refuse(rc::TooLarge);
    const double modified = modifiedFrom(text);

    // A new version comes whole each time: its data lives only as long as the connection.
    const QString temp =
        m_store.partialDir() + QStringLiteral("/version-") + security::RandomHex(8) + QStringLiteral(".tmp");
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } removeTemp{temp};
    DataResult data;
    {
        const Fd fd(openFile(temp, O_RDWR | O_CREAT | O_EXCL));
        if (fd.get() < 0) {
            qCWarning(lcServer) << "cannot open" << temp << strerror(errno);
            return refuse(rc::CreateError);
        }
        data = receiveData(c, int32Bytes(f->writeAudit ? filechannel::AuditPending : filechannel::UploadAccepted),
                           fd.get(), size, false, LLONG_MAX);
    }
    int status = rc::InvalidData;
    const QString name = f->name;
    auto record = [&](Store &store) {
        store.recordUpload(UploadRecord{
            0,
            QString::fromLatin1(keyHash({QStringLiteral("3"), QString::number(user), QString::number(key),
                                         QString::number(size), ticksText(modified)})),
            user, filechannel::KindNewVersion, name, size, data.received, 0,
            QString::fromLatin1(stateOf(data.end, status == filechannel::UploadAccepted || status == rc::AuditStarted)),
            key, 0});
    };
    bool recorded = false; // stored (in a group: counted too)
    if (data.end == DataEnd::Complete) {
        try {
            f = m_store.file(key);
            auto current = f ? m_store.version(key, f->version) : std::nullopt;
            if (!f || f->deleted) {
                status = rc::Deleted;
            } else if (f->lockUser && f->lockUser != user) {
                status = rc::Locked;
            } else if (current && current->size == size && sameContent(m_store, current->blob, temp)) {
                status = rc::Unchanged;
            } else {
                const bool pending = f->writeAudit;
                const bool checkIn = f->lockUser == user;
                recorded = storeUpload([&](Store &store) {
                    Transaction t(store.db());
                    const int number = store.addVersionFromUpload(
                        key, size, modified, user, GetTagValue(text, QStringLiteral("Remark")), pending, temp);
                    // A check-in ends the check-out; under audit the change waits, handed over all the same.
                    if (checkIn)
                        store.unlockFile(key, user);
                    t.commit();
                    store.audit(user, pending ? QStringLiteral("version-audit") : QStringLiteral("check-in"), key,
                                QStringLiteral("version %1").arg(number));
                    status = pending ? filechannel::AuditPending : filechannel::UploadAccepted;
                    if (m_committer)
                        record(store);
                });
                if (!recorded)
                    status = rc::SaveError;
            }
        } catch (const std::exception &e) {
            qCWarning(lcServer) << "cannot store a new version:" << e.what();
            status = rc::SaveError;
        }
    }
    if (!recorded || !m_committer) {
        try {
            record(m_store);
        } catch (const std::exception &e) {
            qCWarning(lcServer) << "cannot count an upload:" << e.what();
        }
    }
    if (data.end == DataEnd::Complete || data.end == DataEnd::Stopped)
        c.writeAll(int32Bytes(status));
}

void FileChannel::uploadItem(Connection &c, const QString &text)
{
    auto refuse = [&](int code) { c.writeAll(int32Bytes(code)); };
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser);
    const qint64 fileKey = tagInt(text, QStringLiteral("Key"));
    auto f = m_store.file(fileKey);
    if (!f)
        return refuse(rc::FileMissing);
    if (f->deleted)
        return refuse(rc::Deleted);
    if (!m_store.canAccess(user, f->ownerId))
        return refuse(rc::NoPrivilege);
    if (f->lockUser && f->lockUser != user)
        return refuse(rc::Locked);
    static const QRegularExpression extPattern(QStringLiteral("^[a-z0-9]{1,16}$"));
    const QString ext = GetTagValue(text, QStringLiteral("Ext")).toLower().remove(QLatin1Char('.'));
    if (!extPattern.match(ext).hasMatch())
        return refuse(rc::InvalidData);
    if (!m_store.isTypeAllowed(QStringLiteral("item.") + ext))
        return refuse(rc::NoPrivilege);

    // The size comes only with the data: one stream per user, file and extension resumes.
    const QByteArray key = keyHash({QStringLiteral("5"), QString::number(user), QString::number(fileKey), ext});
    if (!m_state.uploads.claim(key, c.socket(), m_timeoutMs))
        return refuse(rc::InvalidData);
    Claim claim(m_state.uploads, key);
    const QString partial =
        m_store.partialDir() + QLatin1Char('/') + QString::fromLatin1(key) + QStringLiteral(".part");
    const Fd fd(openPartial(partial));
    if (fd.get() < 0) {
        qCWarning(lcServer) << "cannot open" << partial << strerror(errno);
        return refuse(rc::CreateError);
    }
    const DataResult data =
        receiveData(c, int32Bytes(filechannel::UploadAccepted), fd.get(), -1, true, m_store.uploadLimitBytes());
    int result = rc::InvalidData; // stopped early: the data stays for the next attempt
    auto record = [&](Store &store) {
        store.recordUpload(UploadRecord{0, QString::fromLatin1(key), user, filechannel::KindItemData,
                                        f->name + QStringLiteral(" [") + ext + QLatin1Char(']'), data.size,
                                        data.received, 0, QString::fromLatin1(stateOf(data.end, result == rc::Done)),
                                        fileKey, 0});
    };
    bool recorded = false; // stored (in a group: counted too)
    if (data.end == DataEnd::TooLarge) {
        // Refused before reading any data; the connection closes with it unread.
        result = rc::TooLarge;
    } else if (data.end == DataEnd::Complete) {
        recorded = storeUpload([&](Store &store) {
            store.setItem(fileKey, ext, data.size, user, partial);
            store.audit(user, QStringLiteral("item"), fileKey, ext);
            result = rc::Done;
            if (m_committer)
                record(store);
        });
        if (!recorded)
            result = rc::SaveError;
    }
    if (!recorded || !m_committer) {
        try {
            record(m_store);
        } catch (const std::exception &e) {
            qCWarning(lcServer) << "cannot count an upload:" << e.what();
        }
    }
    if (data.end != DataEnd::Broken)
        c.writeAll(int32Bytes(result));
}

void FileChannel::download(Connection &c, const QString &text, bool api)
{
    const THS_Language lang = languageOf(text);
    // Downloads through the programming interface read a plain error line and a number after
    // a refusal; a user's downloads read only the status.
    auto refuse = [&](int code) {
        QByteArray out = int32Bytes(code);
        if (api) {
            out += GetResultText(code, lang).toUtf8() + "\r\n";
            putInt64(out, 0);
        }
        c.writeAll(out);
    };
    // The interface sends no identity item: it names its user with an access token (or a
    // session token) in "uid", as the web paths do.
    const qint64 user =
        api ? m_state.sessions.userOfAccessToken(GetTagValue(text, QStringLiteral("uid"))) : userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser);
    const qint64 key = tagInt(text, QStringLiteral("FileKey"));
    auto f = m_store.file(key);
    if (!f)
        return refuse(rc::FileMissing);
    if (f->deleted)
        return refuse(rc::Deleted);
    if (!m_store.canAccess(user, f->ownerId))
        return refuse(rc::NoPrivilege);

    QString blob;
    qint64 size = 0;
    double modified = f->modified;
    QString what;
    const QString ext = api ? GetTagValue(text, QStringLiteral("Ext")).toLower().remove(QLatin1Char('.')) : QString();
    if (!ext.isEmpty()) {
        auto item = m_store.item(key, ext);
        if (!item)
            return refuse(rc::FileMissing);
        blob = item->blob;
        size = item->size;
        what = QStringLiteral("item ") + ext;
    } else {
        // VersionId -1 (or none) is the current version; versions waiting for an audit are not served.
        const qint64 wanted = tagInt(text, QStringLiteral("VersionId"));
        auto v = m_store.version(key, wanted > 0 ? int(wanted) : f->version);
        if (!v || v->pending)
            return refuse(rc::FileMissing);
        blob = v->blob;
        size = v->size;
        modified = v->modified;
        what = QStringLiteral("version %1").arg(v->version);
    }
    const std::optional<QByteArray> held = m_store.heldBlob(blob);
    const Fd fd(held ? -1 : openFile(m_store.blobPath(blob), O_RDONLY));
    struct stat st {};
    if (held ? held->size() != size : fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || qint64(st.st_size) != size) {
        qCWarning(lcServer) << "blob" << blob << "is missing or has the wrong size";
        return refuse(rc::OpenError);
    }

    QByteArray head = int32Bytes(rc::MayDownload);
    if (!api)
        head += ticksText(modified).toLatin1() + "\r\n";
    if (!c.writeAll(head))
        return;
    char b16[16];
    if (!c.readExact(b16, 16))
        return;
    // The client offers what it holds (whole 16-byte blocks) and proves it with the value of
    // its last eight bytes; the offer stands when those match here.
    const qint64 offered = getInt64(b16);
    const qint64 proof = getInt64(b16 + 8);
    qint64 start = 0;
    qint64 ours = 0;
    if (offered >= 8 && offered <= size) {
        if (held)
            ours = qFromLittleEndian<qint64>(held->constData() + offered - 8);
        if ((held || lastEightBefore(fd.get(), offered, ours)) && ours == proof)
            start = offered;
    }
    const bool padding = m_store.setting(QStringLiteral("download_padding")) == QLatin1String("1");
    const qint64 pad = padding ? (16 - size % 16) % 16 : 0;
    QByteArray offsets;
    putInt64(offsets, start);
    putInt64(offsets, size - start + pad);
    if (!c.writeAll(offsets))
        return;
    const bool sent = held ? c.writeAll(held->mid(start))
                           : c.sendFile(fd.get(), start, size - start, [this] { return !m_stopping.load(); });
    if (!sent) {
        qCDebug(lcServer) << "download of" << key << "ended early:" << c.lastError();
        return;
    }
    QByteArray tail(int(pad), '\0');
    putInt32(tail, padding ? filechannel::Trailer(pad) : kComplete);
    if (api)
        putInt64(tail, key);
    if (!c.writeAll(tail))
        return;
    try {
        m_store.audit(user, api ? QStringLiteral("api-download") : QStringLiteral("download"), key,
                      start ? QStringLiteral("%1 from %2").arg(what).arg(start) : what);
    } catch (const std::exception &e) {
        qCWarning(lcServer) << "cannot log a download:" << e.what();
    }
}

void FileChannel::CleanPartials(Store &store, int maxAgeDays)
{
    const QDateTime oldest = QDateTime::currentDateTime().addDays(-maxAgeDays);
    const QFileInfoList entries = QDir(store.partialDir()).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &info : entries) {
        if (info.suffix() == QLatin1String("tmp") || info.lastModified() < oldest)
            QFile::remove(info.absoluteFilePath());
    }
}

} // namespace ov
