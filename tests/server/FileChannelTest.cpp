// The file channel of the whole ovserver process: the client's own transfers against it, and
// raw peers for what a client cannot be made to do (vanish mid-upload, stop at a chosen
// chunk, offer chosen resume points).
#include "foundation/Codes.h"
#include "foundation/DateTime.h"
#include "foundation/Helper.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/WiTcpClient.h"
#include "tests/server/RawPeer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <climits>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ov::test {
namespace {

// The value sent after the last data byte to finish an upload; an unpadded download also ends with
// it as a 32-bit value.
constexpr std::int32_t kComplete = 0xFFF0;
// Sent right after a chunk to end an upload early while keeping its data. The stop test also
// plants these same bytes inside file data, where they must stay data.
constexpr std::int32_t kStopped = 0xFFEE;

// The same size and seed always give the same bytes, so a test can rebuild or compare content.
// Each byte is drawn from 0 to 255, and each test uses its own seeds to keep files distinct.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

// Four bytes in the 32-bit encoding the framing itself uses. They carry the transfer kind in the
// request and the trailers sent after data.
QByteArray int32Bytes(std::int32_t v)
{
    QByteArray out;
    wire::PutInt32BE(out, v);
    return out;
}

// Eight big-endian bytes, the same order int64() reads back. Offsets, lengths and resume proofs
// travel this way, even though a proof's value is taken little-endian from the data.
QByteArray int64Bytes(qint64 v)
{
    char b[8];
    qToBigEndian<qint64>(v, b);
    return QByteArray(b, 8);
}

// The little-endian value of the eight bytes before end (0 when there are not eight).
qint64 littleEndianAt(const QByteArray &bytes, qsizetype end)
{
    // With end 100000 this takes bytes 99992 to 99999. An end below 8 or past the data gives fewer
    // than eight bytes and so 0, the proof a fresh transfer offers.
    const QByteArray eight = bytes.mid(end - 8, 8);
    return eight.size() == 8 ? qFromLittleEndian<qint64>(eight.constData()) : 0;
}

// Builds the tagged text that requests carry and GetTagValue reads. For example, item("Size", 5)
// gives "[Size]5[/Size]".
QString item(const char *tag, const QString &value)
{
    return QStringLiteral("[%1]%2[/%1]").arg(QLatin1String(tag), value);
}

// Numbers are written in decimal, so item("FileKey", 42) gives "[FileKey]42[/FileKey]".
QString item(const char *tag, qint64 value)
{
    return item(tag, QString::number(value));
}

// The condition is checked at least once, then every 20 ms until it holds or kDeadlineMs runs out.
// Returning false on time-out lets the caller's ASSERT_TRUE fail.
bool waitFor(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(kDeadlineMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20); // polls the condition until the deadline, not a fixed wait
    }
    return true;
}

// One file-channel connection driven byte by byte.
class RawTransfer {
public:
    // Connects and writes the whole request in one send: the greeting line, then the 32-bit kind,
    // then the hex-encoded request line. The tests use kind 1 for uploads and kind 2 for
    // downloads.
    RawTransfer(quint16 port, std::int32_t kind, const QString &request) : m_fd(connectTo(port))
    {
        QByteArray bytes("MIRXO_FILE /TCP/1.0\r\n");
        // The kind goes as four raw bytes straight after the greeting's CRLF. The request text
        // follows, and its own CRLF ends the request.
        bytes += int32Bytes(kind) + EncodeHexText(request).toLatin1() + "\r\n";
        sendAll(m_fd, bytes);
    }
    // Leaving scope drops the connection without any trailer, which is how the tests act out a
    // client that dies mid-transfer.
    ~RawTransfer() { close(); }
    RawTransfer(const RawTransfer &) = delete;
    RawTransfer &operator=(const RawTransfer &) = delete;

    // A short read, such as the server closing early, gives INT_MIN, a value no test expects. The
    // comparison then fails instead of reading garbage.
    std::int32_t int32()
    {
        const QByteArray b = readExactly(m_fd, 4);
        return b.size() == 4 ? wire::GetInt32BE(b.constData()) : INT_MIN;
    }
    // As with int32(), a short read gives LLONG_MIN, which matches no offset, proof, length or
    // key.
    qint64 int64()
    {
        const QByteArray b = readExactly(m_fd, 8);
        return b.size() == 8 ? qFromBigEndian<qint64>(b.constData()) : LLONG_MIN;
    }
    QByteArray bytes(qsizetype size) { return readExactly(m_fd, size); }
    // Reads one byte at a time so nothing after the newline is taken; the binary data that follows
    // stays in the socket. The loop also stops when the peer closes. A trailing CR is cut, so
    // "12345\r\n" gives "12345".
    QByteArray line()
    {
        QByteArray out;
        for (QByteArray c = bytes(1); c.size() == 1 && c != "\n"; c = bytes(1))
            out += c;
        return out.endsWith('\r') ? out.chopped(1) : out;
    }
    void send(const QByteArray &bytes) { sendAll(m_fd, bytes); }
    // Uploads send the start offset and the length, for example (0, size). Downloads send the
    // offset they hold and its proof.
    void sendPair(qint64 a, qint64 b) { send(int64Bytes(a) + int64Bytes(b)); }
    // Everything the server still sends until it closes.
    Received rest() { return readUntilClosed(m_fd); }
    // Gone without a trailer, as a killed client is.
    void close()
    {
        // close() may run twice, once from a test and once from the destructor. Setting the
        // descriptor to -1 makes the second call do nothing.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    // The socket descriptor; it is -1 once closed.
    int m_fd;
};

// Each test runs its own ovserver process. data holds the server's folder and local holds the
// client-side files. The ids and identities are filled in by start() once the process is up.
class FileServer : public ::testing::Test {
protected:
    QTemporaryDir local;
    QTemporaryDir data;
    std::unique_ptr<ServerProcess> server;
    // Kept so that client() builds clients speaking the same transport as the running server.
    bool tls = false;
    // Database ids looked up by name after start, used as owners, folders and file keys in
    // requests.
    qint64 ann = 0, ben = 0, cy = 0, team = 0, docs = 0, shared = 0;
    // The identity strings returned by login, passed as EncryptCode or uid.
    QString annId, benId, cyId;

    // ann and ben are in Team; cy is not. Folders ann:Docs and Team:Shared.
    void start(const QStringList &extra = {}, bool withTls = false)
    {
        tls = withTls;
        ServerProcess::Options o;
        o.tls = tls;
        // The server folder lives under the temporary directory. Looping tests remove it between
        // rounds so each start begins empty, and restart() reuses it.
        o.dataDir = data.filePath(QStringLiteral("server"));
        // ann and ben join Team and cy joins none. ann owns the Docs folder and Team owns Shared.
        // Extra arguments are appended so tests can add --set options, seed files or other modes.
        o.args = QStringList{QStringLiteral("--no-demo"),       QStringLiteral("--timeout"),
                             QStringLiteral("15000"),           QStringLiteral("--add-user"),
                             QStringLiteral("ann:pw-ann:Team"), QStringLiteral("--add-user"),
                             QStringLiteral("ben:pw-ben:Team"), QStringLiteral("--add-user"),
                             QStringLiteral("cy:pw-cy"),        QStringLiteral("--add-folder"),
                             QStringLiteral("ann:Docs"),        QStringLiteral("--add-folder"),
                             QStringLiteral("Team:Shared")} +
                 extra;
        server = std::make_unique<ServerProcess>(o);
        // On failure the process's own error text is printed with the assertion.
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        // Ids are read back from the running server rather than assumed, since it assigns them.
        ann = server->idOf(QStringLiteral("user"), QStringLiteral("ann"));
        ben = server->idOf(QStringLiteral("user"), QStringLiteral("ben"));
        cy = server->idOf(QStringLiteral("user"), QStringLiteral("cy"));
        team = server->idOf(QStringLiteral("group"), QStringLiteral("Team"));
        docs = server->idOf(QStringLiteral("folder"), QStringLiteral("Docs"));
        shared = server->idOf(QStringLiteral("folder"), QStringLiteral("Shared"));
        // Logins come last because they need the port of the process just started.
        annId = login(QStringLiteral("ann"));
        benId = login(QStringLiteral("ben"));
        cyId = login(QStringLiteral("cy"));
    }

    // The same data folder again, as after a crash or a restart.
    void restart()
    {
        // The options and data folder stay the same, so whatever the server had written survives.
        // restart() is also used after a SIGKILL, before which nothing was shut down.
        server->stop();
        ASSERT_TRUE(server->start()) << server->error().toStdString();
    }

    // Every call builds a fresh client. The pinned hash is the running server's certificate hash
    // and is only relevant when tls is set. An empty identity gives a client that has not logged
    // in, as login() and the programming-interface cases need.
    std::unique_ptr<TRobotTcpClient> client(const QString &identity)
    {
        TlsOptions o;
        o.pinnedSha256 = server->tls().sha256;
        auto c = std::make_unique<TRobotTcpClient>(tls, o);
        c->Host = QStringLiteral("127.0.0.1");
        c->Port = server->port();
        c->ReadTimeout = kDeadlineMs;
        c->SetLanguage(HSL_ENG);
        c->SetUserEncryptId(identity);
        return c;
    }

    // The tests expect Login to answer 86 here. The identity comes back through the id
    // out-parameter; an empty one would make later requests fail.
    QString login(const QString &name)
    {
        auto c = client(QString());
        QString userName, id;
        int id2 = 0;
        EXPECT_EQ(c->Login(name, QStringLiteral("pw-") + name, QStringLiteral("M"), QStringLiteral("127.0.0.1"),
                           QString::number(c->Port), userName, id, id2),
                  86);
        return id;
    }

    // A local file with the given bytes and modification time (a whole second).
    QString localFile(const QString &name, const QByteArray &bytes,
                      const QDateTime &modified = QDateTime(QDate(2023, 5, 6), QTime(7, 8, 9)))
    {
        // Parent folders are made first because names such as "in/report.pdf" include sub-folders.
        const QString path = local.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        WriteFileBytes(path, bytes);
        // The file is reopened because QFile::setFileTime works only on an open file. The default
        // time is a whole second so it compares equal as text after a round trip.
        QFile f(path);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(modified, QFileDevice::FileModificationTime);
        return path;
    }

    // Builds the file description the client's upload calls take, from the file as it now is on
    // disk. NameHash is the 32-bit text hash of the absolute path, and Kind comes from the suffix.
    static TTidyFile describe(const QString &path)
    {
        const QFileInfo info(path);
        TTidyFile f;
        f.Path = info.absoluteFilePath();
        f.NameHash = std::int32_t(TextHash32(f.Path));
        f.Size = info.size();
        f.Kind = FileTypeCode(info.suffix());
        f.ModifyDT = DateTime::fromQDateTime(info.lastModified());
        return f;
    }

    // The request line of a kind 1 upload exactly as the client builds it.
    static QString uploadRequest(const QString &identity, qint64 owner, qint64 folder, const QString &path)
    {
        const TTidyFile f = describe(path);
        return item("EncryptCode", identity) + item("DestOwnerId", owner) + item("DestFolderId", folder) +
               item("SubFolderName", QString()) + item("NameHash", f.NameHash) + item("Size", f.Size) +
               item("Kind", qint64(f.Kind)) + item("PathAndName", f.Path) + item("Summary", QString()) +
               item("ModifyDate", DateTimeToTicks(f.ModifyDT)) + item("FielPrt", QString()) + item("SC", 0) +
               item("language", 1);
    }

    // key is set to -1 before the call, so the test can tell a key the call never wrote. sub names
    // the sub-folder, with backslashes as separators.
    std::uint8_t upload(const QString &identity, qint64 owner, qint64 folder, const QString &path, std::int64_t &key,
                        const QString &sub = {})
    {
        auto c = client(identity);
        key = -1;
        return c->UploadFile(int(owner), sub, key, describe(path), folder);
    }

    // Asks for the resource's information text and returns the value of one tag, for example
    // "Version".
    QString resourceInfo(const QString &identity, qint64 key, const char *tag)
    {
        return GetTagValue(client(identity)->GetResourceInfo(key), QLatin1String(tag));
    }

    // The body of /stats, with the names of the identity's uploads when one is given.
    QString stats(const QString &identity = {})
    {
        const QByteArray request =
            "GET /stats" + (identity.isEmpty() ? QByteArray() : "?uid=" + identity.toLatin1()) + " HTTP/1.0\r\n\r\n";
        const QByteArray answer = exchange(server->port(), request).bytes;
        return QString::fromUtf8(answer.mid(answer.indexOf("\r\n\r\n") + 4));
    }

    // Takes the first line of /stats and then everything from its second space-separated field on.
    // A first line "a 123" gives 123; text that is not a number gives 0.
    qint64 receivedTotal()
    {
        return stats().section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), 1).toLongLong();
    }
};

TEST_F(FileServer, UploadsAndDownloadsKeepBytesAndTimePlainAndOverTls)
{
    // Each round starts its own server and removes its folder at the end, so the TLS round begins
    // with no uploads.
    for (bool withTls : {false, true}) {
        SCOPED_TRACE(withTls ? "TLS" : "plain");
        start({}, withTls);
        const QByteArray content = randomBytes(200003, 1);
        const QString report = localFile(QStringLiteral("in/report.pdf"), content);
        const QString empty = localFile(QStringLiteral("in/empty.txt"), QByteArray());
        std::int64_t reportKey = 0, emptyKey = 0;
        // The leading, trailing and doubled backslashes in the sub-folder still give the path
        // ann/Docs/Q1/Drafts/ checked below. The tests treat status 3 as an accepted upload.
        ASSERT_EQ(upload(annId, ann, docs, report, reportKey, QStringLiteral("\\Q1\\Drafts\\")), 3);
        ASSERT_EQ(upload(annId, ann, docs, empty, emptyKey, QStringLiteral("Q1")), 3);
        EXPECT_GT(reportKey, 0);
        EXPECT_GT(emptyKey, 0);

        // The sub-folders were made; the stored time is the upload's, as the freshness check says.
        auto c = client(annId);
        EXPECT_EQ(GetTagValue(c->GetServerPath(reportKey, false), QStringLiteral("PathStr")),
                  QStringLiteral("ann/Docs/Q1/Drafts/"));
        QString fresh;
        // Command 52 with the file key answers the stored time in Dt and the size in Size.
        c->Tcp_GetText(52, c->IdentityItem() + item("fileKey", reportKey), fresh);
        EXPECT_EQ(GetTagValue(fresh, QStringLiteral("Dt")), QStringLiteral("2023-05-06 07:08:09"));
        EXPECT_EQ(GetTagValue(fresh, QStringLiteral("Size")), QString::number(content.size()));

        const QString back = local.filePath(QStringLiteral("out/report.pdf"));
        DateTime when;
        // The tests treat 10 as a finished download. when receives the stored modification time,
        // which must be the local file's time.
        ASSERT_EQ(c->DownloadFile(back, QString(), reportKey, when), 10) << c->GetLastError().toStdString();
        EXPECT_EQ(ReadFileBytes(back), content);
        EXPECT_EQ(DateTimeToText(when), QStringLiteral("2023-05-06 07:08:09"));
        const QString emptyBack = local.filePath(QStringLiteral("out/empty.txt"));
        ASSERT_EQ(client(annId)->DownloadFile(emptyBack, QString(), emptyKey), 10);
        EXPECT_TRUE(QFileInfo(emptyBack).isFile());
        EXPECT_EQ(QFileInfo(emptyBack).size(), 0);
        // Only the report's bytes count here, since the empty file adds 0.
        EXPECT_EQ(receivedTotal(), content.size());
        // The process is gone before its folder is removed, so the next round's server does not
        // find old files.
        server.reset();
        QDir(data.filePath(QStringLiteral("server"))).removeRecursively();
    }
}

TEST_F(FileServer, UploadsCompletingTogetherAllGetKeysAndSurviveAKilledServer)
{
    // Stored in groups (the default) and each on its own.
    for (const QStringList &mode : {QStringList(), QStringList{QStringLiteral("--commit-each")}}) {
        SCOPED_TRACE(mode.join(QLatin1Char(' ')).toStdString());
        start(mode);
        const int threads = 8, perThread = 4;
        // The vectors are sized before the threads start. Each thread writes only its own
        // elements, so no lock is needed.
        std::vector<std::int64_t> keys(threads * perThread, 0);
        std::vector<std::uint8_t> statuses(threads * perThread, 0);
        std::vector<QByteArray> contents;
        std::vector<QString> paths;
        for (int i = 0; i < threads * perThread; ++i) {
            // One larger file among them, synced by its own worker rather than in the group.
            contents.push_back(randomBytes(i == 5 ? 2 * 1024 * 1024 + 1 : 1024, quint32(100 + i)));
            paths.push_back(localFile(QStringLiteral("many/f%1.bin").arg(i), contents.back()));
        }
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop variable changes. Everything else is shared
            // by reference and outlives the threads, which are joined below.
            running.emplace_back([&, t] {
                for (int j = 0; j < perThread; ++j) {
                    const int i = t * perThread + j;
                    // Half share one new sub-folder, made once however many ask for it together.
                    statuses[size_t(i)] = upload(annId, ann, docs, paths[size_t(i)], keys[size_t(i)],
                                                 i % 2 ? QStringLiteral("Together\\Deep") : QString());
                }
            });
        }
        for (std::thread &th : running)
            th.join();
        for (int i = 0; i < threads * perThread; ++i) {
            EXPECT_EQ(statuses[size_t(i)], 3) << i;
            EXPECT_GT(keys[size_t(i)], 0) << i;
        }
        // The set is as large as the vector only when every key is different.
        EXPECT_EQ(std::set<std::int64_t>(keys.begin(), keys.end()).size(), keys.size());

        // What was answered is on disk: a killed server comes back with every file and its bytes.
        ::kill(pid_t(server->pid()), SIGKILL);
        restart();
        for (int i = 0; i < threads * perThread; ++i) {
            const QString back = local.filePath(QStringLiteral("back/f%1.bin").arg(i));
            ASSERT_EQ(client(annId)->DownloadFile(back, QString(), keys[size_t(i)]), 10) << i;
            EXPECT_EQ(ReadFileBytes(back), contents[size_t(i)]) << i;
            EXPECT_EQ(GetTagValue(client(annId)->GetServerPath(keys[size_t(i)], false), QStringLiteral("PathStr")),
                      i % 2 ? QStringLiteral("ann/Docs/Together/Deep/") : QStringLiteral("ann/Docs/"));
        }
        // The total counts all bytes received: 31 × 1024 + 2097153 = 2128897. It still holds after
        // the kill and restart.
        EXPECT_EQ(receivedTotal(), (threads * perThread - 1) * 1024 + 2 * 1024 * 1024 + 1);
        server.reset();
        QDir(data.filePath(QStringLiteral("server"))).removeRecursively();
        // Local files are removed too, so the next mode writes its files afresh.
        QDir(local.path()).removeRecursively();
    }
}

TEST_F(FileServer, AnUploadCutOffMidwayResumesFromWhatTheServerHolds)
{
    start();
    const QByteArray content = randomBytes(300000, 2);
    const QString path = localFile(QStringLiteral("big.bin"), content);
    const QString request = uploadRequest(annId, ann, docs, path);
    {
        // A fresh upload is answered with status 3, then the held offset and its proof, both 0.
        // The raw client then asks to send the whole file from offset 0.
        RawTransfer t(server->port(), 1, request);
        ASSERT_EQ(t.int32(), 3);
        EXPECT_EQ(t.int64(), 0);
        EXPECT_EQ(t.int64(), 0);
        t.sendPair(0, content.size());
        t.send(content.left(100000));
        // The client dies here.
    }
    // Polled because the server may see the close before it has counted all 100000 bytes.
    ASSERT_TRUE(waitFor([&] { return receivedTotal() == 100000; })) << stats().toStdString();
    // Nothing half-stored: the folder has no such file yet.
    QString list;
    client(annId)->GetFileList(int(ann), list, docs);
    EXPECT_FALSE(list.contains(QStringLiteral("big.bin"))) << list.toStdString();

    // The partial data must survive the restart for the resume below.
    restart();
    {
        // The next attempt hears how much is held, with the proof of its last eight bytes.
        RawTransfer t(server->port(), 1, request);
        ASSERT_EQ(t.int32(), 3);
        // The held offset comes with the little-endian value of bytes 99992 to 99999 as proof.
        // This connection then closes without sending anything.
        EXPECT_EQ(t.int64(), 100000);
        EXPECT_EQ(t.int64(), littleEndianAt(content, 100000));
    }
    auto c = client(annId);
    qint64 firstProgress = -1;
    // Only the first progress report is kept. It shows where the resumed transfer began.
    c->OnTransmitState = [&](TRobotTcpClient *, std::int64_t, std::int64_t done) {
        if (firstProgress < 0)
            firstProgress = done;
    };
    std::int64_t key = 0;
    ASSERT_EQ(c->UploadFile(int(ann), QString(), key, describe(path), docs), 3) << c->GetLastError().toStdString();
    ASSERT_GT(key, 0);
    // The first report comes one 32768-byte chunk past the 100000 bytes already held, so the
    // client started at the server's offer.
    EXPECT_EQ(firstProgress, 100000 + 32768);
    // Only the missing part travelled again, and nothing is left over.
    EXPECT_EQ(receivedTotal(), content.size());
    EXPECT_TRUE(QDir(server->dataDir() + QStringLiteral("/partial")).isEmpty(QDir::Files));
    const QString back = local.filePath(QStringLiteral("back.bin"));
    ASSERT_EQ(client(annId)->DownloadFile(back, QString(), key), 10);
    EXPECT_EQ(ReadFileBytes(back), content);

    // The counts are public, the names only for their uploader.
    const QString mine = stats(annId);
    // The uploader's line lists both sizes, the status, the state, the key and the name.
    EXPECT_TRUE(mine.contains(QStringLiteral(" 300000 300000 3 done %1 big.bin\n").arg(key))) << mine.toStdString();
    EXPECT_FALSE(stats().contains(QStringLiteral("big.bin")));
    EXPECT_FALSE(stats(benId).contains(QStringLiteral("big.bin")));
}

TEST_F(FileServer, AStopTrailerKeepsTheDataAndLookalikeBytesStayData)
{
    start();
    // A stop after two chunks, once with more than four bytes left and once with fewer.
    for (const qsizetype size : {qsizetype(100000), qsizetype(65538)}) {
        SCOPED_TRACE(size);
        QByteArray content = randomBytes(size, quint32(size));
        // Data that looks like a stop trailer where a chunk begins.
        content.replace(32768, 4, int32Bytes(kStopped));
        if (size > 98304 + 4)
            content.replace(98304, 4, int32Bytes(kStopped));
        const QString path = localFile(QStringLiteral("stop%1.bin").arg(size), content);
        const QString request = uploadRequest(annId, ann, docs, path);
        {
            RawTransfer t(server->port(), 1, request);
            ASSERT_EQ(t.int32(), 3);
            t.int64();
            t.int64();
            t.sendPair(0, size);
            // Exactly two chunks, then the stop trailer. The server answers with a 64-bit 0 in
            // place of a key.
            t.send(content.left(65536) + int32Bytes(kStopped));
            EXPECT_EQ(t.int64(), 0); // no file yet
        }
        RawTransfer t(server->port(), 1, request);
        ASSERT_EQ(t.int32(), 3);
        // The stopped data is kept and offered as the resume point, with its proof.
        ASSERT_EQ(t.int64(), 65536);
        EXPECT_EQ(t.int64(), littleEndianAt(content, 65536));
        // Sends the offset and what is left, for example 100000 - 65536 = 34464.
        t.sendPair(65536, size - 65536);
        // After the rest of the data and the complete trailer, the server answers with the new
        // key.
        t.send(content.mid(65536) + int32Bytes(kComplete));
        const qint64 key = t.int64();
        ASSERT_GT(key, 0);
        const QString back = local.filePath(QStringLiteral("back%1.bin").arg(size));
        ASSERT_EQ(client(annId)->DownloadFile(back, QString(), key), 10);
        EXPECT_EQ(ReadFileBytes(back), content);
    }
}

TEST_F(FileServer, AResumeWhoseProofDiffersStartsAgain)
{
    start();
    const QByteArray first = randomBytes(150000, 3);
    const QString path = localFile(QStringLiteral("doc.bin"), first);
    {
        RawTransfer t(server->port(), 1, uploadRequest(annId, ann, docs, path));
        ASSERT_EQ(t.int32(), 3);
        t.int64();
        t.int64();
        t.sendPair(0, first.size());
        // Exactly two chunks, then the connection drops.
        t.send(first.left(65536));
    }
    ASSERT_TRUE(waitFor([&] { return receivedTotal() == 65536; }));
    // Same name, size and time, but one byte among the proven eight differs.
    QByteArray second = first;
    // Byte 65530 lies inside 65528 to 65535, the eight bytes the proof covers. XOR with 0x5A
    // always changes it.
    second[65530] = char(second[65530] ^ 0x5A);
    // Same path and size, and the default time again, so only the content tells the two apart.
    localFile(QStringLiteral("doc.bin"), second);
    std::int64_t key = 0;
    ASSERT_EQ(upload(annId, ann, docs, path, key), 3);
    // 65536 + 150000 = 215536: the whole second file travelled again, not just its remainder.
    EXPECT_EQ(receivedTotal(), 65536 + second.size());
    const QString back = local.filePath(QStringLiteral("doc-back.bin"));
    ASSERT_EQ(client(annId)->DownloadFile(back, QString(), key), 10);
    EXPECT_EQ(ReadFileBytes(back), second);
}

TEST_F(FileServer, APartialNameLeftLinkedToStoredDataIsNotWrittenThrough)
{
    start();
    const QByteArray content = randomBytes(90000, 5);
    const QString path = localFile(QStringLiteral("linked.bin"), content);
    {
        RawTransfer t(server->port(), 1, uploadRequest(annId, ann, docs, path));
        ASSERT_EQ(t.int32(), 3);
        t.int64();
        t.int64();
        t.sendPair(0, content.size());
        t.send(content.left(50000));
    }
    ASSERT_TRUE(waitFor([&] { return receivedTotal() == 50000; }));
    // As a crash leaves it when a stored file's new name reached the disk and the removal of
    // its old one did not: the partial name is a second link to that data.
    const QString partial =
        QDir(server->dataDir() + QStringLiteral("/partial")).entryInfoList(QDir::Files).value(0).absoluteFilePath();
    const QString stored = server->dataDir() + QStringLiteral("/stored.bin");
    // A hard link makes stored.bin and the partial file the same data on disk.
    ASSERT_EQ(::link(QFile::encodeName(partial).constData(), QFile::encodeName(stored).constData()), 0);
    {
        RawTransfer t(server->port(), 1, uploadRequest(annId, ann, docs, path));
        ASSERT_EQ(t.int32(), 3);
        // The server offers no resume point for the partial that has a second link.
        EXPECT_EQ(t.int64(), 0);
        EXPECT_EQ(t.int64(), 0);
    }
    std::int64_t key = 0;
    ASSERT_EQ(upload(annId, ann, docs, path, key), 3);
    // stored.bin still holds the first 50000 bytes exactly, so the new upload did not write into
    // the linked data.
    EXPECT_EQ(ReadFileBytes(stored), content.left(50000));
    const QString back = local.filePath(QStringLiteral("linked-back.bin"));
    ASSERT_EQ(client(annId)->DownloadFile(back, QString(), key), 10);
    EXPECT_EQ(ReadFileBytes(back), content);
}

TEST_F(FileServer, AVanishedPeerGivesWayToTheNextAttempt)
{
    start();
    const QByteArray content = randomBytes(120000, 4);
    const QString request = uploadRequest(annId, ann, docs, localFile(QStringLiteral("held.bin"), content));
    // Kept open past the wait below and never closed by the test, like a client that vanished
    // without closing.
    RawTransfer stale(server->port(), 1, request);
    ASSERT_EQ(stale.int32(), 3);
    stale.int64();
    stale.int64();
    stale.sendPair(0, content.size());
    stale.send(content.left(40000));
    ASSERT_TRUE(waitFor([&] {
        // Waits until all 40000 bytes are in the partial file, so the next attempt has them to
        // resume from.
        return QFileInfo(QDir(server->dataDir() + QStringLiteral("/partial")).entryInfoList(QDir::Files).value(0))
                   .size() == 40000;
    }));
    // The stale connection stays open and silent; a new attempt of the same upload ends it
    // instead of waiting for its time-out, and resumes from its data.
    RawTransfer next(server->port(), 1, request);
    ASSERT_EQ(next.int32(), 3);
    EXPECT_EQ(next.int64(), 40000);
    EXPECT_EQ(next.int64(), littleEndianAt(content, 40000));
    // rest() reads until the server closes the stale connection, which this test needs to happen.
    EXPECT_TRUE(stale.rest().closed);
}

TEST_F(FileServer, LimitsAndTypesAreRefusedBeforeAnyData)
{
    // The limit is 1 MiB. Types are given both as a bare suffix and as a "*." pattern, and both
    // are accepted.
    start({QStringLiteral("--set"), QStringLiteral("upload_limit_mb=1"), QStringLiteral("--set"),
           QStringLiteral("allowed_types=txt,*.pdf")});
    auto c = client(annId);
    EXPECT_EQ(c->GetMaxFileSize(), 1);
    EXPECT_EQ(c->GetFileType(),
              (QList<std::uint32_t>{FileTypeCode(QStringLiteral("txt")), FileTypeCode(QStringLiteral("pdf"))}));

    struct Case {
        const char *name;
        qsizetype size;
        std::uint8_t status;
    };
    // Exactly 1 MiB is accepted and one byte more is refused with 34. The exe suffix is refused
    // with 13, and an upper-case PDF suffix still counts as pdf.
    const Case cases[] = {
        {"limit.txt", 1 << 20, 3}, {"over.txt", (1 << 20) + 1, 34}, {"tool.exe", 10, 13}, {"Paper.PDF", 10, 3}};
    qint64 expected = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto u = client(annId);
        std::int64_t key = -1;
        const std::uint8_t status = u->UploadFile(
            int(ann), QString(), key, describe(localFile(QLatin1String(k.name), QByteArray(k.size, 'x'))), docs);
        EXPECT_EQ(status, k.status);
        if (status == 3) {
            EXPECT_GT(key, 0);
            expected += k.size;
        } else {
            // A refused upload gives key 0, written over the -1 set just above.
            EXPECT_EQ(key, 0);
            EXPECT_EQ(u->GetLastError(), GetResultText(k.status, HSL_ENG));
        }
    }
    // Refused uploads sent nothing.
    EXPECT_EQ(receivedTotal(), expected);
    // After the first line, /stats has one line per upload, so the two refused ones left none.
    const QStringList uploads = stats().split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
    EXPECT_EQ(uploads.size(), 2) << uploads.join(QLatin1Char('\n')).toStdString();

    // A new version above the limit is refused too.
    std::int64_t key = 0;
    ASSERT_EQ(upload(annId, ann, docs, localFile(QStringLiteral("grow.txt"), "small"), key), 3);
    // The version goes to the key of the small file, and its size over the limit is refused with
    // 34.
    EXPECT_EQ(client(annId)->UploadFile2(localFile(QStringLiteral("grow.txt"), QByteArray((1 << 20) + 1, 'y')),
                                         QString(), key),
              34);
}

TEST_F(FileServer, NewVersionsFollowCheckOutAndAudit)
{
    // Seed files are made before start because --add-file takes their paths at launch.
    const QString notesSeed = localFile(QStringLiteral("seed/notes.txt"), "version one");
    const QString planSeed = localFile(QStringLiteral("seed/plan.txt"), "the plan");
    start({QStringLiteral("--add-file"), QStringLiteral("Team:Shared:") + notesSeed, QStringLiteral("--add-file"),
           QStringLiteral("Team:Shared:") + planSeed, QStringLiteral("--audit-file"),
           QStringLiteral("Team:Shared:plan.txt")});
    const qint64 notes = server->idOf(QStringLiteral("file"), QStringLiteral("notes.txt"));
    const qint64 plan = server->idOf(QStringLiteral("file"), QStringLiteral("plan.txt"));
    // The server's output names the file put under audit.
    ASSERT_TRUE(server->lines().contains(QStringLiteral("audit %1").arg(plan)));
    const QDateTime later(QDate(2024, 1, 2), QTime(3, 4, 5));
    const QString work = localFile(QStringLiteral("work/notes.txt"), "version two", later);
    const QString checkin = QStringLiteral("[IsCheckin]True[/IsCheckin]");

    auto a = client(annId);
    ASSERT_EQ(a->UploadFile2(work, QString(), notes), 3) << a->GetLastError().toStdString();
    EXPECT_EQ(resourceInfo(annId, notes, "Version"), QStringLiteral("2"));
    const QString back = local.filePath(QStringLiteral("back/notes.txt"));
    DateTime when;
    // ben reads it through Team and receives the time of the local file the new version came from.
    ASSERT_EQ(client(benId)->DownloadFile(back, QString(), notes, when), 10);
    EXPECT_EQ(ReadFileBytes(back), QByteArray("version two"));
    EXPECT_EQ(when.toQDateTime(), later);

    struct Step {
        const char *what;
        QString identity;
        QString params;
        std::uint8_t status;
    };
    // Content unchanged; a check-out by someone else; a check-in without a check-out; no access.
    for (const Step &s : {Step{"unchanged", annId, QString(), 16}, Step{"no access", cyId, QString(), 13},
                          Step{"check-in without check-out", annId, checkin, 35}}) {
        auto c = client(s.identity);
        EXPECT_EQ(c->UploadFile2(work, s.params, notes), s.status) << s.what;
        EXPECT_EQ(c->GetLastError(), GetResultText(s.status, HSL_ENG)) << s.what;
    }
    // LockFile answering 1 is the check-out; ann's version is then refused with 14.
    ASSERT_EQ(client(benId)->LockFile(notes), 1);
    EXPECT_EQ(client(annId)->UploadFile2(localFile(QStringLiteral("work/notes.txt"), "ann's three"), QString(), notes),
              14);
    // The holder checks in: a new version, and the check-out ends.
    ASSERT_EQ(client(benId)->UploadFile2(localFile(QStringLiteral("work/notes.txt"), "ben's three"), checkin, notes),
              3);
    EXPECT_EQ(resourceInfo(annId, notes, "Version"), QStringLiteral("3"));
    EXPECT_EQ(resourceInfo(annId, notes, "CheckOutUser"), QString());

    // An upload of a file of that name into the folder is its next version; the same size and
    // time again is no change.
    const QString again = localFile(QStringLiteral("again/notes.txt"), "version four!", later.addDays(1));
    std::int64_t key = 0;
    ASSERT_EQ(upload(annId, team, shared, again, key), 3);
    // An upload of the same name into Team's Shared gets the existing file's key and raises its
    // version.
    EXPECT_EQ(key, notes);
    EXPECT_EQ(resourceInfo(annId, notes, "Version"), QStringLiteral("4"));
    // The same size and time a second time gives 16, with the key still that of the file.
    EXPECT_EQ(upload(annId, team, shared, again, key), 16);
    EXPECT_EQ(key, notes);
    // Its content sent again as a new version is no change either (that small version is kept
    // in the server's database, the content compared there).
    EXPECT_EQ(client(annId)->UploadFile2(again, QString(), notes), 16);

    // A file under modification audit takes the data as a pending version: the current one stays.
    auto p = client(annId);
    // The file under audit answers 29, keeps version 1 and still downloads its old content.
    EXPECT_EQ(p->UploadFile2(localFile(QStringLiteral("work/plan.txt"), "a changed plan"), QString(), plan), 29);
    EXPECT_EQ(p->GetLastError(), GetResultText(29, HSL_ENG));
    EXPECT_EQ(client(annId)->IsInWriteAudit(plan), 1);
    EXPECT_EQ(resourceInfo(annId, plan, "Version"), QStringLiteral("1"));
    const QString planBack = local.filePath(QStringLiteral("back/plan.txt"));
    ASSERT_EQ(client(annId)->DownloadFile(planBack, QString(), plan), 10);
    EXPECT_EQ(ReadFileBytes(planBack), QByteArray("the plan"));
    // An upload of the same name into the folder of the audited file is refused with 30.
    EXPECT_EQ(upload(annId, team, shared, localFile(QStringLiteral("other/plan.txt"), "replaced"), key), 30);
}

TEST_F(FileServer, DownloadsHonourResumeOffersAndPadding)
{
    for (bool padding : {false, true}) {
        SCOPED_TRACE(padding ? "padded" : "unpadded");
        start({QStringLiteral("--set"), QStringLiteral("download_padding=%1").arg(int(padding))});
        const QByteArray content = randomBytes(100005, 5);
        std::int64_t key = 0;
        ASSERT_EQ(upload(annId, ann, docs, localFile(QStringLiteral("dl.bin"), content), key), 3);
        // 100005 mod 16 = 5, so 11 zero bytes bring the download to 100016, a multiple of 16.
        const qint64 pad = padding ? 11 : 0;

        struct Offer {
            qint64 offset;
            qint64 proof;
            qint64 start;
        };
        // Offsets 99984 and 16 with the right proof resume there. A proof one bit off, or an
        // offset past the file, starts again at 0.
        const Offer offers[] = {
            {0, 0, 0},
            {99984, littleEndianAt(content, 99984), 99984},
            {16, littleEndianAt(content, 16), 16},
            {99984, littleEndianAt(content, 99984) ^ 1, 0}, // one bit off
            {100016, littleEndianAt(content, 99984), 0},    // beyond the file
        };
        for (const Offer &o : offers) {
            SCOPED_TRACE(o.offset);
            // The download request carries the identity, the key and the language. The answer is
            // status 10, then a text line of ticks for the stored time, then the client's offset
            // and proof.
            RawTransfer t(server->port(), 2, item("EncryptCode", annId) + item("FileKey", key) + item("language", 1));
            ASSERT_EQ(t.int32(), 10);
            EXPECT_EQ(t.line(), QByteArray::number(DateTimeToTicks(
                                    DateTime::fromQDateTime(QDateTime(QDate(2023, 5, 6), QTime(7, 8, 9))))));
            t.sendPair(o.offset, o.proof);
            // The server answers the start it chose and the length still to come, padding
            // included. For example, start 99984 gives 21 + 11 = 32 when padded.
            ASSERT_EQ(t.int64(), o.start);
            ASSERT_EQ(t.int64(), content.size() - o.start + pad);
            EXPECT_EQ(t.bytes(content.size() - o.start), content.mid(o.start));
            EXPECT_EQ(t.bytes(pad), QByteArray(pad, '\0'));
            // Padded downloads end with the pad count, 11 here, and unpadded ones with kComplete.
            EXPECT_EQ(t.int32(), padding ? pad : kComplete); // 32 bits, as the upload trailer
            EXPECT_TRUE(t.rest().closed);
        }
        // The client cuts the padding; an aligned file pads nothing and says so.
        for (const QByteArray &bytes : {content, content.left(32)}) {
            const QString path = localFile(QStringLiteral("aligned.bin"), bytes);
            std::int64_t k = 0;
            ASSERT_EQ(upload(annId, ann, docs, path, k), 3);
            const QString back = local.filePath(QStringLiteral("dl-back-%1.bin").arg(bytes.size()));
            ASSERT_EQ(client(annId)->DownloadFile(back, QString(), k), 10);
            EXPECT_EQ(ReadFileBytes(back), bytes);
        }
        server.reset();
        QDir(data.filePath(QStringLiteral("server"))).removeRecursively();
    }
}

TEST_F(FileServer, ItemStreamsAndDownloadsThroughTheProgrammingInterface)
{
    start();
    std::int64_t key = 0;
    // The file whose key the item stream is attached to below.
    ASSERT_EQ(upload(annId, ann, docs, localFile(QStringLiteral("scan.pdf"), "%PDF-1.4 scan"), key), 3);
    const QByteArray picture = randomBytes(70000, 6);
    QBuffer stream;
    stream.setData(picture);
    stream.open(QIODevice::ReadOnly);
    std::uint8_t code = 0;
    // The call answers 1 and gives the upload status, 3, through code.
    EXPECT_EQ(client(annId)->UploadKmItemFile(QStringLiteral("png"), stream, code, key), 1);
    EXPECT_EQ(code, 3);

    // The interface names its user with a token in "uid" and no identity item.
    struct Case {
        QString params;
        std::uint8_t status;
        QByteArray bytes;
    };
    // Without Ext the file itself comes back. With Ext png the attached picture comes back. Other
    // cases give gif 8, cy 13, and 7 for an identity item without uid.
    const Case cases[] = {
        {item("FileKey", key) + item("uid", annId), 10, "%PDF-1.4 scan"},
        {item("FileKey", key) + item("uid", annId) + item("Ext", QStringLiteral("png")), 10, picture},
        {item("FileKey", key) + item("uid", annId) + item("Ext", QStringLiteral("gif")), 8, {}},
        {item("FileKey", key) + item("uid", cyId), 13, {}},
        {item("FileKey", key) + item("EncryptCode", annId), 7, {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params.toStdString());
        // ++n gives each case its own target file.
        const QString target = local.filePath(QStringLiteral("api/%1.bin").arg(++n));
        // The client has no identity, so the request names its user only through the items in
        // params.
        auto client = this->client(QString());
        ASSERT_EQ(client->ApiReceiveFile(c.params, target, DateTime::now()), c.status);
        if (c.status == 10) {
            EXPECT_EQ(ReadFileBytes(target), c.bytes);
        } else {
            EXPECT_EQ(client->GetLastError(), GetResultText(c.status, HSL_ENG));
        }
    }
}

} // namespace
} // namespace ov::test
