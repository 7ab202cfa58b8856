/*
 * Keeps a task's file index: PList, a vector of entries sorted by a unique key, backed by two
 * append-only UTF-16LE files. The path file (.fln) holds lines of fixed-width key, folder, size
 * and tick fields followed by the path; the state file (.std) holds key and state lines. Init
 * names the files from the task id, and Load reads paths before states, so the last state line of
 * a key wins and a torn last line is cut off. Scans add files through AddLocalFiles, GetTidyFile
 * hands entries out, and UpdateState records results. FFreshFrom and FRetryFrom are the keys where
 * scans for untried or retryable entries start, and they are lowered whenever an entry becomes
 * one.
 */
#include "batch/FileIndex.h"

#include "batch/FileOperator.h"
#include "foundation/Codes.h"
#include "platform/CodePage.h"
#include "platform/ShellFolders.h"

#include <QAnyStringView>
#include <QHash>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace ov {

namespace {

// The width, in characters, of each numeric field: a path line has four fields before its path,
// and a state line has a key, a zero field and a state field kStateField wide.
constexpr int kField = 22;
constexpr int kStateField = 4;
// A scan start of kNoKey means nothing left to look for; kFirstKey means scan from the first
// entry.
constexpr std::int64_t kNoKey = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kFirstKey = std::numeric_limits<std::int64_t>::min();
constexpr double kOneSecond = 1.0 / 86400.0;

// Appends UTF-16LE units; lines are built in place, one resize per line.
char *grow(QByteArray &out, qsizetype units)
{
    // Returns where the new bytes begin; the caller must fill all units * 2 of them.
    const qsizetype at = out.size();
    out.resize(at + units * 2);
    return out.data() + at;
}

char *putUnit(char *p, char16_t u)
{
    // Low byte first, as UTF-16LE requires.
    p[0] = char(u & 0xFF);
    p[1] = char(u >> 8);
    return p + 2;
}

// A number left-aligned in a field of spaces (cut to the field when longer).
char *putField(char *p, std::int64_t value, int width)
{
    // An int64 takes at most 20 characters, so 24 is enough; for example putField(p, 42, 4) writes
    // "42" and two spaces.
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    const int n = std::min<int>(int(r.ptr - digits), width);
    for (int i = 0; i < n; ++i)
        p = putUnit(p, char16_t(digits[i]));
    for (int i = n; i < width; ++i)
        p = putUnit(p, u' ');
    return p;
}

char *putText(char *p, QStringView text)
{
    for (QChar c : text)
        p = putUnit(p, c.unicode());
    return p;
}

bool parseNumber(QStringView text, std::int64_t &v)
{
    bool ok = false;
    // Trimming removes the space padding that putField adds; an empty or non-numeric field fails.
    v = text.trimmed().toLongLong(&ok, 10);
    return ok;
}

QStringView field(QStringView line, qsizetype from, qsizetype width)
{
    // A line shorter than the field gives a short or empty view, which parseNumber then rejects.
    if (from >= line.size())
        return {};
    return line.mid(from, std::min(width, line.size() - from));
}

// A path as the index holds it: UTF-8 in a block of its own size. A conversion takes room for
// three bytes a character; shrunk afterwards, it would leave a hole beside every entry.
QByteArray heldPath(QStringView path)
{
    bool ascii = true;
    for (QChar c : path)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii) {
        const QByteArray utf8 = path.toUtf8();
        return QByteArray(utf8.constData(), utf8.size());
    }
    // All characters are ASCII here, so each takes one byte and no conversion is needed.
    QByteArray out(path.size(), Qt::Uninitialized);
    char *p = out.data();
    for (QChar c : path)
        *p++ = char(c.unicode());
    return out;
}

// Small enough that reading an index adds little to what it holds.
constexpr qsizetype kReadBlock = 1 << 18;

// The line feeds of a UTF-16LE file: at least its number of lines.
qint64 countLineFeeds(QFile &file)
{
    file.seek(0);
    QByteArray raw(kReadBlock, Qt::Uninitialized);
    qint64 count = 0, offset = 0;
    for (;;) {
        const qint64 n = file.read(raw.data(), raw.size());
        if (n <= 0)
            break;
        const char *p = raw.constData();
        // Only byte pairs at even file offsets are read as units, so a 0x0A byte that is the high
        // half of another character is not counted as a line feed.
        for (qint64 i = (offset % 2); i + 1 < n; i += 2)
            if (p[i] == '\n' && p[i + 1] == 0)
                ++count;
        offset += n;
    }
    return count;
}

// Calls onLine for every CRLF-terminated UTF-16LE line of the file and returns the byte length
// of those lines; what follows the last CRLF (a line torn by a crash) is not passed on.
template <typename F> qint64 readLines(QFile &file, F &&onLine)
{
    file.seek(0);
    std::u16string pending;
    QByteArray raw(kReadBlock, Qt::Uninitialized);
    qint64 completeUnits = 0;
    bool haveOdd = false;
    char odd = 0;
    // The search starts at 1 because each match also looks at the unit before it.
    qsizetype scanFrom = 1;
    for (;;) {
        const qint64 n = file.read(raw.data(), raw.size());
        if (n <= 0)
            break;
        const char *p = raw.constData();
        qint64 left = n;
        // A byte left over from an odd-sized block is joined with the first byte of this block
        // into one unit.
        if (haveOdd) {
            pending.push_back(char16_t(quint8(odd) | (quint8(p[0]) << 8)));
            ++p;
            --left;
            haveOdd = false;
        }
        const size_t base = pending.size();
        const size_t units = size_t(left / 2);
        pending.resize(base + units);
        for (size_t i = 0; i < units; ++i)
            pending[base + i] = char16_t(quint8(p[2 * i]) | (quint8(p[2 * i + 1]) << 8));
        if (left % 2) {
            odd = p[left - 1];
            haveOdd = true;
        }
        size_t lineStart = 0;
        for (size_t i = size_t(scanFrom); i < pending.size(); ++i) {
            if (pending[i] == u'\n' && pending[i - 1] == u'\r') {
                // The line passed on excludes its CR and LF, while completeUnits counts them; the
                // view is valid only during the call.
                onLine(QStringView(pending.data() + lineStart, qsizetype(i - 1 - lineStart)));
                completeUnits += qint64(i + 1 - lineStart);
                lineStart = i + 1;
            }
        }
        // Only the unfinished line stays; scanning resumes at its end, so a CR at the end of one
        // block still pairs with an LF at the start of the next.
        pending.erase(0, lineStart);
        scanFrom = std::max<qsizetype>(1, qsizetype(pending.size()));
    }
    // In bytes, so that callers can truncate the file to the last complete line.
    return completeUnits * 2;
}

// The name part of path (after the last separator) is name, in any letter case.
bool sameName(const QString &path, QLatin1StringView name)
{
    // For example "C:\a\Thumbs.db" and "thumbs.db" match, but "mythumbs.db" does not.
    if (!path.endsWith(name, Qt::CaseInsensitive))
        return false;
    const qsizetype at = path.size() - name.size();
    return at == 0 || path[at - 1] == QLatin1Char('/') || path[at - 1] == QLatin1Char('\\');
}

} // namespace

TFileIndex::TFileIndex()
{
    const DateTime now = DateTime::now();
    FMinDT = now;
    FMaxDT = DateTime{now.days - 1};
}

TFileIndex::~TFileIndex()
{
    // Flushes any queued path lines and closes both files under the lock.
    QMutexLocker lock(&FLock);
    CloseHandles();
}

void TFileIndex::Init()
{
    // Must run after SetTaskId and before Load, because both file names are built from FTaskId.
    FIndexFilePath = TBatchTranConfig::IndexFolder();
    ForceFileFolder(FIndexFilePath);
    Path_FileName = FIndexFilePath + QString::number(FTaskId) + QStringLiteral(".fln");
    Status_FileName = FIndexFilePath + QString::number(FTaskId) + QStringLiteral(".std");
}

QString TFileIndex::InvalidFileName() const
{
    return FIndexFilePath + QString::number(FTaskId) + QStringLiteral(".ivd");
}

void TFileIndex::CloseHandles()
{
    // Queued path lines are written before the file closes, so they are not lost.
    FlushPaths();
    H_Path.close();
    H_Status.close();
}

void TFileIndex::Load()
{
    QMutexLocker lock(&FLock);
    // Any open files are closed first, so Load can be called again; paths are read before states
    // because states are matched to entries by key, and both scan starts go back to the first
    // entry.
    CloseHandles();
    const auto mode = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered;
    H_Path.setFileName(Path_FileName);
    H_Status.setFileName(Status_FileName);
    OpenPrivateFile(H_Path, mode);
    OpenPrivateFile(H_Status, mode);
    LoadPaths();
    LoadStates();
    MarkAllForScan();
}

void TFileIndex::LoadPaths()
{
    // With no open path file, no entries are loaded and AppendPathLine writes nothing.
    if (!H_Path.isOpen())
        return;
    std::vector<Entry> loaded;
    // Counted first: a bound from the file's size alone would hold room for half as many
    // entries again, and that room is the largest block an index takes.
    loaded.reserve(size_t(countLineFeeds(H_Path)) + 1);
    const qint64 good = readLines(H_Path, [&](QStringView line) {
        Entry e;
        std::int64_t folder = 0, ticks = 0;
        // A line with any unreadable numeric field is skipped; the path begins after the four
        // fields.
        if (!parseNumber(field(line, 0, kField), e.key) || !parseNumber(field(line, kField, kField), folder) ||
            !parseNumber(field(line, 2 * kField, kField), e.size) ||
            !parseNumber(field(line, 3 * kField, kField), ticks))
            return;
        e.folderId = std::int32_t(folder);
        e.modify = TicksToDateTime(ticks).days;
        // Only leading blanks go: a local file name may end with one.
        QStringView path = line.size() > 4 * kField ? line.mid(4 * kField) : QStringView();
        while (!path.isEmpty() && path.front().unicode() <= 0x20)
            path = path.mid(1);
        e.kind = TFileOperator::GetFileExtType2(QString::fromRawData(path.data(), path.size()));
        e.path = heldPath(path);
        loaded.push_back(std::move(e));
    });
    // Cuts off a torn tail, so that the next line appended starts on a line boundary.
    if (H_Path.size() != good)
        H_Path.resize(good);
    // Sorted by key, the first line of a key first: through the positions sorted by their
    // entries' keys and a permutation in place, so that no second copy of the entries (or of
    // their keys) is needed.
    {
        // from[j] holds the first position of the entry that belongs at j. Following each cycle
        // moves every entry once, and from[j] = j marks j done. For keys [30,10,20], from is
        // [1,2,0]: entry 10 moves to 0, entry 20 moves to 1, and the held entry 30 goes to 2.
        std::vector<std::uint32_t> from(loaded.size());
        for (std::uint32_t i = 0; i < from.size(); ++i)
            from[i] = i;
        std::sort(from.begin(), from.end(), [&](std::uint32_t a, std::uint32_t b) {
            const std::int64_t ka = loaded[a].key, kb = loaded[b].key;
            // Equal keys keep file order, so the following unique keeps the first line of each
            // key.
            return ka != kb ? ka < kb : a < b;
        });
        for (size_t start = 0; start < from.size(); ++start) {
            if (from[start] == start)
                continue;
            Entry held = std::move(loaded[start]);
            size_t j = start;
            for (;;) {
                const size_t k = from[j];
                from[j] = std::uint32_t(j);
                if (k == start) {
                    loaded[j] = std::move(held);
                    break;
                }
                loaded[j] = std::move(loaded[k]);
                j = k;
            }
        }
    }
    loaded.erase(
        std::unique(loaded.begin(), loaded.end(), [](const Entry &a, const Entry &b) { return a.key == b.key; }),
        loaded.end());
    for (const Entry &e : loaded)
        FAllSize += e.size;
    // On a reload, a key already in memory keeps its in-memory entry, and its size, added above,
    // is taken off FAllSize again.
    if (PList.empty()) {
        PList = std::move(loaded);
    } else {
        // Entries already in memory stay as they are.
        std::vector<Entry> fresh;
        for (Entry &e : loaded) {
            bool found = false;
            Search(e.key, found);
            if (!found)
                fresh.push_back(std::move(e));
            else
                FAllSize -= e.size;
        }
        MergeNew(fresh);
    }
}

void TFileIndex::LoadStates()
{
    if (!H_Status.isOpen())
        return;
    // Later lines overwrite earlier ones; a line whose key has no entry is ignored.
    const qint64 good = readLines(H_Status, [&](QStringView line) {
        std::int64_t key = 0, state = 0;
        if (!parseNumber(field(line, 0, kField), key) || !parseNumber(field(line, 2 * kField, kStateField), state))
            return;
        bool found = false;
        const qsizetype pos = Search(key, found);
        if (!found)
            return;
        PList[size_t(pos)].dealed = std::uint8_t(state);
    });
    if (H_Status.size() != good)
        H_Status.resize(good);
}

// Binary search over PList. It returns the key's position when found, or else the position of the
// first larger key. With keys [10,20,30], key 25 gives 2 and key 20 gives 1 with found set.
qsizetype TFileIndex::Search(std::int64_t key, bool &found) const
{
    found = false;
    qsizetype low = 0, high = qsizetype(PList.size()) - 1;
    while (high >= low) {
        const qsizetype middle = (low + high) / 2;
        const std::int64_t k = PList[size_t(middle)].key;
        if (key > k) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (key == k) {
                low = middle;
                found = true;
                break;
            }
        }
    }
    return low;
}

void TFileIndex::SetDealed(Entry &e, std::uint8_t dealed)
{
    // Besides the state, this lowers the scan starts so GetTidyFile reaches the entry again:
    // Untried lowers FFreshFrom, and any value below MaxTries lowers FRetryFrom.
    e.dealed = dealed;
    if (dealed == filestate::Untried)
        FFreshFrom = std::min(FFreshFrom, e.key);
    if (dealed < filestate::MaxTries)
        FRetryFrom = std::min(FRetryFrom, e.key);
}

void TFileIndex::MarkAllForScan()
{
    FFreshFrom = kFirstKey;
    FRetryFrom = kFirstKey;
}

void TFileIndex::AppendPathLine(const Entry &e)
{
    // Lines are only queued in FPathBuffer; FlushPaths writes them. An index whose path file is
    // not open makes no line.
    if (!H_Path.isOpen())
        return;
    const QString path = QString::fromUtf8(e.path);
    // The path goes back to UTF-16, so the line is 4 * 22 characters of fields, then the path,
    // then CR LF.
    char *p = grow(FPathBuffer, 4 * kField + path.size() + 2);
    p = putField(p, e.key, kField);
    p = putField(p, e.folderId, kField);
    p = putField(p, e.size, kField);
    p = putField(p, DateTimeToTicks(DateTime{e.modify}), kField);
    p = putText(p, path);
    p = putUnit(p, u'\r');
    putUnit(p, u'\n');
}

void TFileIndex::FlushPaths()
{
    if (FPathBuffer.isEmpty())
        return;
    if (H_Path.isOpen())
        H_Path.write(FPathBuffer);
    FPathBuffer.resize(0); // keeps its capacity for the next lines
}

void TFileIndex::AppendStateLine(std::int64_t key, std::uint8_t dealed)
{
    if (!H_Status.isOpen())
        return;
    QByteArray line;
    char *p = grow(line, 2 * kField + kStateField + 2);
    p = putField(p, key, kField);
    // The middle field is always 0; LoadStates reads only the key and the state.
    p = putField(p, 0, kField);
    p = putField(p, dealed, kStateField);
    p = putUnit(p, u'\r');
    putUnit(p, u'\n');
    // One write per state change: a crash leaves whole lines, or a torn last one that Load drops.
    H_Status.write(line);
}

TTidyFile TFileIndex::ToTidy(const Entry &e) const
{
    TTidyFile t;
    t.PathHash = e.key;
    t.Path = QString::fromUtf8(e.path);
    t.NameHash = std::int32_t(TextHash32(t.Path));
    t.Size = e.size;
    t.Kind = e.kind;
    t.Dealed = e.dealed;
    t.OwnerId = e.ownerId;
    t.FolderId = e.folderId;
    t.OwnerType = e.ownerType;
    t.ModifyDT = DateTime{e.modify};
    t.SC = e.sc;
    t.DeletedOfServer = e.deleted;
    return t;
}

std::int64_t TFileIndex::LocalFileKey(const QString &path, std::int64_t size, DateTime modify)
{
    // The path's 64-bit hash plus the size plus the tick count divided by 10, all in wrapping
    // unsigned arithmetic. Different files can share a key, and AddLocalFiles resolves that.
    const std::uint64_t k = TextHash64(path) + std::uint64_t(size) + std::uint64_t(DateTimeToTicks(modify) / 10);
    return std::int64_t(k);
}

bool TFileIndex::IsKeptCopyName(const QString &path)
{
    const qsizetype at = path.indexOf(QStringLiteral("_kx"));
    // True when "_kx" is found after the first character with at least two characters after it,
    // and ASCII digits then run up to a '.'. For example "a_kx1.txt" is true, while "a_kx.txt" is
    // false because the 't' at the fifth position after "_" is neither a digit nor a dot.
    if (at < 1 || path.size() - (at + 3) < 2)
        return false;
    qsizetype i = at + 4; // the first character after "_kx" is not examined
    while (i < path.size() && path[i].isDigit() && path[i].unicode() < 0x80)
        ++i;
    return i < path.size() && path[i] == QLatin1Char('.');
}

void TFileIndex::AppendFileInfo(const QStringList &List)
{
    QList<LocalFileInfo> files;
    files.reserve(List.size());
    // Empty and kept-copy names are dropped here, and size and time are read from disk before the
    // lock is taken, so AddLocalFiles is told not to check names again.
    for (const QString &p : List) {
        if (p.isEmpty() || IsKeptCopyName(p))
            continue;
        LocalFileInfo f;
        f.path = p;
        TFileOperator::GetFileSizeAndModifyTime(p, f.size, f.modify);
        files.append(std::move(f));
    }
    QMutexLocker lock(&FLock);
    AddLocalFiles(files, false);
}

void TFileIndex::AppendFileInfo(const QList<LocalFileInfo> &List)
{
    QMutexLocker lock(&FLock);
    // Scanned lists already carry size and time; empty and kept-copy names are dropped inside
    // AddLocalFiles.
    AddLocalFiles(List, true);
}

void TFileIndex::AppendFileInfoEx(const QString &path)
{
    LocalFileInfo f;
    f.path = path;
    TFileOperator::GetFileSizeAndModifyTime(path, f.size, f.modify);
    QMutexLocker lock(&FLock);
    AddLocalFiles({f}, false);
}

void TFileIndex::AddLocalFiles(const QList<LocalFileInfo> &files, bool skipKeptCopies)
{
    // The size filter acts only when the maximum is above the minimum, and an empty type list
    // takes every kind.
    const bool sizeFilter = FMaxFileSize > FMinFileSize;
    std::vector<Entry> fresh;
    std::vector<qsizetype> order; // where in files each new entry was listed
    fresh.reserve(size_t(files.size()));
    order.reserve(size_t(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const LocalFileInfo &f = files[i];
        if (skipKeptCopies && (f.path.isEmpty() || IsKeptCopyName(f.path)))
            continue;
        if (sameName(f.path, QLatin1StringView("thumbs.db")))
            continue;
        const std::uint32_t kind = TFileOperator::GetFileExtType2(f.path);
        if (sizeFilter && (f.size > FMaxFileSize || f.size < FMinFileSize))
            continue;
        if (!FUserFileTypes.isEmpty() && !FUserFileTypes.contains(kind))
            continue;
        // The key is a hash: another file may have it already. Such a file takes the next free
        // key, where a later scan finds it again by its path.
        std::int64_t key = LocalFileKey(f.path, f.size, f.modify);
        Entry *present = nullptr;
        // The key is probed upward until it is either free or held by the same path. For example,
        // if key 100 holds another path, the file tries 101 next.
        for (;;) {
            bool found = false;
            const qsizetype pos = Search(key, found);
            if (!found)
                break;
            if (QAnyStringView::equal(QUtf8StringView(PList[size_t(pos)].path), QStringView(f.path))) {
                present = &PList[size_t(pos)];
                break;
            }
            key = std::int64_t(std::uint64_t(key) + 1);
        }
        if (present) {
            // A known path whose size or time changed is reset to Untried in memory only; no new
            // path line is written for it.
            if (present->size != f.size || std::abs(present->modify - f.modify.days) > kOneSecond) {
                present->size = f.size;
                present->modify = f.modify.days;
                SetDealed(*present, filestate::Untried);
            }
            continue;
        }
        Entry e;
        e.key = key;
        e.kind = kind;
        e.size = f.size;
        e.modify = f.modify.days;
        e.path = heldPath(f.path);
        fresh.push_back(std::move(e));
        order.push_back(i);
    }
    if (fresh.empty())
        return;

    // Sorted by key (then path) through small pairs, so the entries move only once.
    std::vector<std::pair<std::int64_t, std::uint32_t>> keys(fresh.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i)
        keys[i] = {fresh[i].key, i};
    std::sort(keys.begin(), keys.end(), [&](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : fresh[a.second].path < fresh[b.second].path;
    });
    std::vector<std::uint32_t> byKey(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        byKey[i] = keys[i].second;
    keys = {};
    auto less = [&](std::uint32_t a, std::uint32_t b) {
        const Entry &x = fresh[a], &y = fresh[b];
        return x.key != y.key ? x.key < y.key : x.path < y.path;
    };

    // New files whose keys collide with each other: all but the first move on to free keys.
    std::vector<std::uint32_t> kept, moved;
    kept.reserve(byKey.size());
    for (std::uint32_t i : byKey) {
        if (!kept.empty() && fresh[i].key == fresh[kept.back()].key) {
            if (fresh[i].path != fresh[kept.back()].path)
                moved.push_back(i);
            else
                order[i] = -1; // the same path listed twice counts once
            continue;
        }
        kept.push_back(i);
    }
    if (!moved.empty()) {
        QSet<std::int64_t> assigned;
        // A key is taken when PList holds it, when a kept new entry has it (kept is still in key
        // order for lower_bound), or when an earlier moved entry was given it. For example, two
        // new paths on key 100 leave the second on the first of 101, 102 and so on that is free.
        auto taken = [&](std::int64_t k) {
            bool found = false;
            Search(k, found);
            const auto it = std::lower_bound(kept.begin(), kept.end(), k,
                                             [&](std::uint32_t a, std::int64_t key) { return fresh[a].key < key; });
            return found || (it != kept.end() && fresh[*it].key == k) || assigned.contains(k);
        };
        for (std::uint32_t m : moved) {
            std::int64_t k = fresh[m].key;
            do
                k = std::int64_t(std::uint64_t(k) + 1);
            while (taken(k));
            assigned.insert(k);
            fresh[m].key = k;
        }
        kept.insert(kept.end(), moved.begin(), moved.end());
        std::sort(kept.begin(), kept.end(), less);
    }

    // Lines and events in the order the files were listed.
    std::vector<std::int32_t> at(size_t(files.size()), -1);
    for (std::uint32_t i : kept)
        at[size_t(order[i])] = std::int32_t(i);
    for (std::int32_t i : at) {
        if (i < 0)
            continue;
        const Entry &e = fresh[size_t(i)];
        FAllSize += e.size;
        if (OnAppendFile)
            OnAppendFile(this, QString::fromUtf8(e.path));
        AppendPathLine(e);
        // Whole lines go out in pieces: a crash leaves whole lines and at most one torn line.
        if (FPathBuffer.size() >= (1 << 20))
            FlushPaths();
    }
    // Path lines go to disk before the entries join PList.
    FlushPaths();
    std::vector<Entry> sorted;
    sorted.reserve(kept.size());
    for (std::uint32_t i : kept)
        sorted.push_back(std::move(fresh[i]));
    MergeSorted(sorted);
}

// Sorts new entries (keys not in the list) and merges them in.
void TFileIndex::MergeNew(std::vector<Entry> &fresh)
{
    std::sort(fresh.begin(), fresh.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    MergeSorted(fresh);
}

// Merges sorted new entries in from the back, in place.
void TFileIndex::MergeSorted(std::vector<Entry> &fresh)
{
    if (fresh.empty())
        return;
    // Every new key may be untried, so both scan starts drop to the smallest new key.
    for (const Entry &e : fresh) {
        FFreshFrom = std::min(FFreshFrom, e.key);
        FRetryFrom = std::min(FRetryFrom, e.key);
    }
    // A single entry is inserted at its search position, with no resize and merge.
    if (fresh.size() == 1) {
        bool found = false;
        const qsizetype pos = Search(fresh[0].key, found);
        PList.insert(PList.begin() + pos, std::move(fresh[0]));
        return;
    }
    const size_t n = PList.size();
    PList.resize(n + fresh.size());
    std::ptrdiff_t i = std::ptrdiff_t(n) - 1, j = std::ptrdiff_t(fresh.size()) - 1,
                   k = std::ptrdiff_t(PList.size()) - 1;
    // Largest keys are filled in from the new end; once fresh is used up, the older entries left
    // are already in place.
    while (j >= 0) {
        if (i >= 0 && PList[size_t(i)].key > fresh[size_t(j)].key)
            PList[size_t(k--)] = std::move(PList[size_t(i--)]);
        else
            PList[size_t(k--)] = std::move(fresh[size_t(j--)]);
    }
}

void TFileIndex::AppendFileInfoEx(const TTidyFile &entry)
{
    // Entries keep their own PathHash as the key, with no filters and no collision probing.
    AppendFileInfoEx(QList<TTidyFile>{entry});
}

void TFileIndex::AppendFileInfoEx(const QList<TTidyFile> &entries)
{
    QMutexLocker lock(&FLock);
    std::vector<Entry> fresh;
    QHash<std::int64_t, size_t> freshAt;
    for (const TTidyFile &t : entries) {
        bool found = false;
        Search(t.PathHash, found);
        // A key already in PList, or already seen earlier in this list, is skipped, so the first
        // listing wins.
        if (found || freshAt.contains(t.PathHash))
            continue;
        Entry e;
        e.key = t.PathHash;
        e.size = t.Size;
        e.kind = t.Kind;
        e.ownerId = t.OwnerId;
        e.folderId = t.FolderId;
        e.ownerType = t.OwnerType;
        e.modify = t.ModifyDT.days;
        e.sc = t.SC;
        e.deleted = t.DeletedOfServer;
        e.path = heldPath(t.Path);
        FAllSize += e.size;
        AppendPathLine(e);
        freshAt.insert(e.key, fresh.size());
        fresh.push_back(std::move(e));
    }
    FlushPaths();
    MergeNew(fresh);
}

bool TFileIndex::GetTidyFile(std::uint32_t kind, TTidyFile &entry, const std::function<bool(std::int64_t)> &busy)
{
    QMutexLocker lock(&FLock);
    // When nothing is found, entry stays empty with PathHash -1.
    entry = TTidyFile{};
    entry.PathHash = -1;
    bool found = false;
    // Kind 0 starts from, and moves, the saved scan starts; any other kind scans from the first
    // entry and leaves them alone.
    qsizetype from = kind == 0 ? Search(FFreshFrom, found) : 0;
    for (size_t i = size_t(from); i < PList.size(); ++i) {
        Entry &e = PList[i];
        if (e.dealed == filestate::Untried && KindMatches(e, kind)) {
            if (kind == 0)
                FFreshFrom = e.key;
            // An untried entry is handed out as tried once (dealed 1).
            e.dealed = 1;
            entry = ToTidy(e);
            return true;
        }
    }
    // Nothing untried is left, so later kind-0 calls skip this first pass until an entry becomes
    // Untried again.
    if (kind == 0)
        FFreshFrom = kNoKey;
    from = kind == 0 ? Search(FRetryFrom, found) : 0;
    // A busy entry passed over keeps the search from moving beyond it: it may need a retry later.
    std::int64_t firstBusy = kNoKey;
    for (size_t i = size_t(from); i < PList.size(); ++i) {
        Entry &e = PList[i];
        // The second pass counts another try: for example, an entry at dealed 2 is handed out at
        // 3, until it reaches MaxTries.
        if (e.dealed < filestate::MaxTries && KindMatches(e, kind)) {
            if (busy && busy(e.key)) {
                if (firstBusy == kNoKey)
                    firstBusy = e.key;
                continue;
            }
            if (kind == 0)
                FRetryFrom = firstBusy == kNoKey ? e.key : firstBusy;
            ++e.dealed;
            entry = ToTidy(e);
            return true;
        }
    }
    // When every retryable entry was busy, the next scan starts at the first busy one; when there
    // were none, it starts at kNoKey.
    if (kind == 0)
        FRetryFrom = firstBusy;
    return false;
}

void TFileIndex::UpdateState(std::uint8_t Dealed, std::int64_t key)
{
    QMutexLocker lock(&FLock);
    bool found = false;
    const qsizetype pos = Search(key, found);
    // An unknown key changes nothing and writes no line.
    if (!found)
        return;
    SetDealed(PList[size_t(pos)], Dealed);
    AppendStateLine(key, Dealed);
}

int TFileIndex::GetUndealFileCount(std::uint32_t kind)
{
    QMutexLocker lock(&FLock);
    int n = 0;
    // Counts entries whose state is below Excluded.
    for (const Entry &e : PList)
        if (e.dealed < filestate::Excluded && KindMatches(e, kind))
            ++n;
    return n;
}

int TFileIndex::GetAllCount(std::uint32_t kind)
{
    QMutexLocker lock(&FLock);
    int n = 0;
    // Every entry except Excluded ones, whatever their progress.
    for (const Entry &e : PList)
        if (e.dealed != filestate::Excluded && KindMatches(e, kind))
            ++n;
    return n;
}

void TFileIndex::GetUndealFileInfo(QStringList &List)
{
    QMutexLocker lock(&FLock);
    for (const Entry &e : PList)
        if (e.dealed > 0 && e.dealed < filestate::Excluded)
            List.append(QString::fromUtf8(e.path));
}

void TFileIndex::ListFiles(const std::function<void(const TTidyFile &)> &callback)
{
    QMutexLocker lock(&FLock);
    // The lock is held for the whole walk, and entries come in key order.
    for (const Entry &e : PList)
        callback(ToTidy(e));
}

void TFileIndex::SetFileTypes(const TFileTypeArray &types)
{
    QMutexLocker lock(&FLock);
    // kAllTypesCode anywhere in the list clears the filter; the filter applies only to files added
    // after this call.
    FUserFileTypes = types.contains(kAllTypesCode) ? TFileTypeArray() : types;
}

// Takes no lock itself; RemoveFiles and RemoveInvalidKey call it with the lock held. Unknown keys
// are skipped, and each known key gets an Excluded state line.
void TFileIndex::ApplyExclusions(const QList<std::int64_t> &keys)
{
    for (std::int64_t key : keys) {
        bool found = false;
        const qsizetype pos = Search(key, found);
        if (!found)
            continue;
        SetDealed(PList[size_t(pos)], filestate::Excluded);
        AppendStateLine(key, filestate::Excluded);
    }
}

void TFileIndex::RemoveFiles(const QList<std::int64_t> &keys)
{
    QMutexLocker lock(&FLock);
    // The keys are also kept in the .ivd file, one per CRLF line, so RemoveInvalidKey can apply
    // them again after a later Load; an empty list removes that file.
    QByteArray text;
    for (std::int64_t key : keys)
        text += ToAnsi(QString::number(key)) + "\r\n";
    if (text.isEmpty())
        QFile::remove(InvalidFileName());
    else
        SaveAnsiTextFile(InvalidFileName(), text);
    ApplyExclusions(keys);
}

void TFileIndex::RemoveInvalidKey()
{
    QMutexLocker lock(&FLock);
    const QString name = InvalidFileName();
    if (!QFile::exists(name))
        return;
    QString text;
    try {
        // An unreadable file leaves the index unchanged.
        text = LoadTextFile(name);
    } catch (const std::exception &) {
        return;
    }
    QList<std::int64_t> keys;
    for (const QString &line : SplitByText(text, QStringLiteral("\r\n"))) {
        bool ok = false;
        const qlonglong k = line.trimmed().toLongLong(&ok, 10);
        // A line that does not parse becomes key 0, which excludes only an entry whose key is 0.
        keys.append(ok ? k : 0);
    }
    ApplyExclusions(keys);
}

void TFileIndex::StateResetOfUpload()
{
    QMutexLocker lock(&FLock);
    // Entries at Excluded or above keep their state. The reset is made in memory only, with no
    // state lines, so a Load brings back the states on disk.
    for (Entry &e : PList)
        if (e.dealed < filestate::Excluded)
            e.dealed = filestate::Untried;
    MarkAllForScan();
}

void TFileIndex::StateResetOfDownload()
{
    QMutexLocker lock(&FLock);
    // Every entry is reset, Excluded ones included, and again only in memory.
    for (Entry &e : PList)
        e.dealed = filestate::Untried;
    MarkAllForScan();
}

void TFileIndex::DeleteIndexFile()
{
    QMutexLocker lock(&FLock);
    // Queued path lines are discarded before CloseHandles, so they are not written to a file about
    // to be deleted; the entries in memory stay.
    FPathBuffer.clear();
    CloseHandles();
    QFile::remove(Path_FileName);
    QFile::remove(Status_FileName);
}

void TFileIndex::Clear()
{
    QMutexLocker lock(&FLock);
    // Empties memory as well as the files, including the .ivd exclusions.
    PList.clear();
    FAllSize = 0;
    MarkAllForScan();
    FPathBuffer.clear();
    CloseHandles();
    QFile::remove(Path_FileName);
    QFile::remove(Status_FileName);
    QFile::remove(InvalidFileName());
}

std::int64_t TFileIndex::TotalFileSize()
{
    QMutexLocker lock(&FLock);
    return FAllSize;
}

std::int64_t TFileIndex::FinishedSize()
{
    // The files done now: a file written twice, or left out, is not counted again, and a run
    // that follows another in the same process starts from what is really done.
    QMutexLocker lock(&FLock);
    std::int64_t done = 0;
    for (const Entry &e : PList)
        if (e.dealed == filestate::Done)
            done += e.size;
    return done;
}

// The size of every entry not Excluded; entries with zero or negative sizes add nothing.
std::int64_t TFileIndex::RunSize()
{
    QMutexLocker lock(&FLock);
    std::int64_t size = 0;
    for (const Entry &e : PList)
        if (e.dealed != filestate::Excluded && e.size > 0)
            size += e.size;
    return size;
}

int TFileIndex::Count()
{
    QMutexLocker lock(&FLock);
    return int(PList.size());
}

} // namespace ov
