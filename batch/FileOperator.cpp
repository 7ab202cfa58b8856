/*
 * Walks local folders and turns file-system facts into the local day-count date-times that the
 * index carries. walk is the one traversal, and GetAllFiles, GetAllFileInfos, ScanFileInfos and
 * SaveDirectoryToList each give it a different sink: paths, path-size-time records, batches of
 * records, or folder names. Times pass through fillTimes, then localDateTime, then utcOffset.
 * utcOffset and joinName keep per-thread caches, so threads never share them.
 * TSearchFiles::Execute drives a scan over its roots and delivers either batches of file infos or
 * one path list per root, and every walk checks the stop token between entries.
 */
#include "batch/FileOperator.h"

#include "foundation/Codes.h"
#include "foundation/Helper.h"
#include "platform/DirScan.h"
#include "platform/FileTimes.h"
#include "platform/ShellFolders.h"

#include <QFile>

#include <cstring>
#include <limits>

namespace ov {

namespace {

// Seconds from 1899-12-30 (the day count's origin) to 1970-01-01.
constexpr std::int64_t kUnixEpochDays = 25569;
// Length in seconds of a block (15 minutes) over which utcOffset caches one offset.
constexpr std::int64_t kOffsetBlock = 900;

// Division rounding toward minus infinity, so times before 1970 land in the right block and day:
// floorDiv(-1, 900) is -1 and floorDiv(-1, 86400) is -1, where plain division gives 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The local offset from UTC at a moment. Offsets change only on quarter-hour boundaries of UTC in
// practice; a block whose two ends differ is not cached, so an odd historical change stays exact.
long utcOffset(std::int64_t seconds)
{
    struct Cache {
        std::int64_t block = std::numeric_limits<std::int64_t>::min();
        long offset = 0;
    };
    // One cache per thread, so scans on several threads need no lock. The minimum block value
    // never equals a real block, so the first call on a thread always asks the system.
    thread_local Cache cache;
    const std::int64_t block = floorDiv(seconds, kOffsetBlock);
    if (block == cache.block)
        return cache.offset;
    auto offsetAt = [](std::int64_t s) { return LocalUtcOffset(s); };
    const long offset = offsetAt(seconds);
    // Cached only when both ends of the block share the offset: for seconds 1000 the block is 1,
    // and the offsets at 900 and 1799 are checked as well.
    if (offsetAt(block * kOffsetBlock) == offset && offsetAt(block * kOffsetBlock + kOffsetBlock - 1) == offset) {
        cache.block = block;
        cache.offset = offset;
    }
    return offset;
}

struct LocalTime {
    DateTime dt;
    bool archiveDefault = false; // 1980-01-01 .. 01-31 at hour 0, what archives without times carry
};

// A file-system time as a local date-time with millisecond precision (what the index and the
// wire carry).
LocalTime localDateTime(std::int64_t seconds, std::int64_t nanoseconds)
{
    // Local wall-clock seconds since 1970, then split into a whole day and a second of that day in
    // 0..86399.
    const std::int64_t local = seconds + utcOffset(seconds);
    const std::int64_t day = floorDiv(local, 86400);
    const std::int64_t secondOfDay = local - day * 86400;
    // Time of day as a fraction with milliseconds; nanoseconds are truncated, so 12:00:00.9999
    // gives 43200999 / 86400000.
    const double fraction = double(secondOfDay * 1000 + nanoseconds / 1000000) / 86400000.0;
    const std::int64_t dayNumber = day + kUnixEpochDays;
    LocalTime out;
    // Below day zero the time of day is subtracted, so day -1 at 06:00 becomes -1.25, not -0.75.
    // At the Unix epoch, local seconds 0 give 25569.0 and noon gives 25569.5.
    out.dt = DateTime{dayNumber >= 0 ? double(dayNumber) + fraction : double(dayNumber) - fraction};
    constexpr std::int64_t kJanuary1980 = 315532800; // 1980-01-01 00:00 as local seconds
    // True only for the first hour of each day of January 1980 in local time.
    out.archiveDefault = local >= kJanuary1980 && local < kJanuary1980 + 31 * 86400 && secondOfDay < 3600;
    return out;
}

struct ScanTimes {
    std::int64_t size = 0;
    DateTime modify;
    DateTime created;
};

// withCreated: the creation time is needed even when the last write is a normal one.
void fillTimes(const FileFacts &f, ScanTimes &out, bool withCreated)
{
    out.size = f.size;
    const LocalTime modify = localDateTime(f.modified.seconds, f.modified.nanoseconds);
    out.modify = modify.dt;
    // Creation defaults to the modify time, so callers always get a value even without a birth
    // time.
    out.created = modify.dt;
    // File systems without a birth time: the last write is the earliest time known.
    if ((withCreated || modify.archiveDefault) && f.hasCreated)
        out.created = localDateTime(f.created.seconds, f.created.nanoseconds).dt;
    // An archive-default modify time is replaced by the creation time; with no creation time it
    // stays as it is, since created holds the modify time then.
    if (modify.archiveDefault)
        out.modify = out.created;
}

bool readTimes(const QString &path, ScanTimes &out, bool withCreated)
{
    FileFacts f;
    if (!ReadFileFacts(path, f))
        return false;
    fillTimes(f, out, withCreated);
    return true;
}

bool isDirectory(const QString &path)
{
    FileFacts f;
    return ReadFileFacts(path, f) && f.isFolder;
}

// An empty ext matches every name. Otherwise the name must be longer than ext and have a dot right
// before a case-insensitive ext, so with ext "txt" both "a.TXT" and ".txt" match and "txt" does
// not.
bool hasExtension(const char *name, const QByteArray &ext)
{
    if (ext.isEmpty())
        return true;
    const QByteArray n(name);
    return n.size() > ext.size() && n[n.size() - ext.size() - 1] == '.' &&
           n.right(ext.size()).compare(ext, Qt::CaseInsensitive) == 0;
}

// folder + name as text, in one allocation when the name is plain ASCII (a scan makes one per file).
QString joinName(const QByteArray &folder, const char *name)
{
    // The decoded text of the last folder is kept per thread and decoded again only when the
    // folder changes, so a run of files from one folder costs one decode.
    thread_local QByteArray lastFolder;
    thread_local QString lastFolderText;
    if (folder != lastFolder) {
        lastFolder = folder;
        lastFolderText = QFile::decodeName(folder);
    }
    const qsizetype n = qsizetype(std::strlen(name));
    // Any byte of 0x80 or above means the name is not plain ASCII and goes through the file-name
    // decoder; fromRawData wraps the name without copying it.
    for (qsizetype i = 0; i < n; ++i)
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return lastFolderText + QFile::decodeName(QByteArray::fromRawData(name, n));
    // ASCII bytes are widened one by one into a string sized once for folder plus name.
    QString path(lastFolderText.size() + n, Qt::Uninitialized);
    QChar *p = path.data();
    std::copy(lastFolderText.cbegin(), lastFolderText.cend(), p);
    for (qsizetype i = 0; i < n; ++i)
        p[lastFolderText.size() + i] = QLatin1Char(name[i]);
    return path;
}

using FileSink = std::function<void(const DirScan &dir, const QByteArray &folder, const char *name)>;

// Lists folder in the order the system gives; subfolders are walked where they are met (with no
// extension filter) when sub is set or when folders are collected. A set stop token ends the
// walk between two entries.
void walk(const QByteArray &folder, bool sub, const QByteArray &ext, const FileSink &onFile, QStringList *folders,
          const CancelToken *stop)
{
    DirScan dir(folder);
    DirScan::Kind kind;
    while (const char *name = dir.next(kind)) {
        // Checked before each entry; a cancelled walk returns at every level of the recursion on
        // its next entry.
        if (stop && stop->isCancelled())
            return;
        switch (kind) {
        case DirScan::Kind::Folder:
            // Collecting folders walks every subfolder whatever sub says, and appends each one
            // with a trailing '/' before its own children. In SaveDirectoryToList the file sink is
            // null, so no files are handed on.
            if (folders) {
                const QByteArray child = folder + name + '/';
                folders->append(QFile::decodeName(child));
                walk(child, true, {}, onFile, folders, stop);
            } else if (sub) {
                walk(folder + name + '/', true, {}, onFile, nullptr, stop);
            }
            break;
        case DirScan::Kind::File:
            if (onFile && hasExtension(name, ext))
                onFile(dir, folder, name);
            break;
        case DirScan::Kind::Skip:
            break;
        }
    }
}

} // namespace

void TFileOperator::GetAllFiles(const QString &root, bool IsGetSubDir, const QString &ext, QStringList &List,
                                const CancelToken *stop)
{
    // An empty or missing root leaves List untouched; results are appended, never replacing what
    // List holds.
    if (root.isEmpty() || !isDirectory(root))
        return;
    walk(
        QFile::encodeName(IncludeTrailingSeparator(root)), IsGetSubDir, QFile::encodeName(ext),
        [&](const DirScan &, const QByteArray &folder, const char *name) {
            List.append(QFile::decodeName(folder + name));
        },
        nullptr, stop);
}

void TFileOperator::GetAllFileInfos(const QString &root, bool IsGetSubDir, QList<LocalFileInfo> &List,
                                    const CancelToken *stop)
{
    if (root.isEmpty() || !isDirectory(root))
        return;
    walk(
        QFile::encodeName(IncludeTrailingSeparator(root)), IsGetSubDir, {},
        [&](const DirScan &dir, const QByteArray &folder, const char *name) {
            LocalFileInfo info;
            info.path = joinName(folder, name);
            FileFacts f;
            // When the entry's facts cannot be read, the record keeps only its path, with size and
            // time at their defaults.
            if (dir.facts(name, f)) {
                ScanTimes t;
                fillTimes(f, t, false);
                info.size = t.size;
                info.modify = t.modify;
            }
            List.append(std::move(info));
        },
        nullptr, stop);
}

void TFileOperator::ScanFileInfos(const QString &root, bool IsGetSubDir, int batchSize,
                                  const std::function<void(QList<LocalFileInfo> &)> &onBatch, const CancelToken *stop)
{
    if (root.isEmpty() || !isDirectory(root))
        return;
    QList<LocalFileInfo> batch;
    batch.reserve(batchSize);
    walk(
        QFile::encodeName(IncludeTrailingSeparator(root)), IsGetSubDir, {},
        [&](const DirScan &dir, const QByteArray &folder, const char *name) {
            LocalFileInfo info;
            info.path = joinName(folder, name);
            FileFacts f;
            if (dir.facts(name, f)) {
                ScanTimes t;
                fillTimes(f, t, false);
                info.size = t.size;
                info.modify = t.modify;
            }
            batch.append(std::move(info));
            // Each full batch is handed over and then emptied, so a batchSize of 1 delivers every
            // file alone. The receiver gets the list by reference.
            if (batch.size() >= batchSize) {
                onBatch(batch);
                batch.clear();
            }
        },
        nullptr, stop);
    // A cancelled scan drops the partial last batch; batches handed over earlier stay delivered.
    if (!batch.isEmpty() && !(stop && stop->isCancelled()))
        onBatch(batch);
}

void TFileOperator::SaveDirectoryToList(const QString &root, QStringList &List)
{
    if (root.isEmpty() || !isDirectory(root))
        return;
    // Folders only, at every depth, each ending in '/', with a parent before its children.
    walk(QFile::encodeName(IncludeTrailingSeparator(root)), true, {}, nullptr, &List, nullptr);
}

std::uint32_t TFileOperator::GetFileExtType2(const QString &path)
{
    // A view of the postfix: this runs for every file of a scan.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The postfix is whatever follows the last dot of the whole path, and is empty for a path
    // ending in a dot.
    if (dot < 0)
        return FileTypeCode(QString());
    // The view borrows path's buffer without a copy and lives only for the FileTypeCode call.
    return FileTypeCode(QString::fromRawData(path.constData() + dot + 1, path.size() - dot - 1));
}

DateTime TFileOperator::GetFileModifyTime(const QString &path)
{
    FileFacts f;
    if (!ReadFileFacts(path, f))
        return {};
    // Unlike fillTimes, this returns the raw modify time with no January-1980 replacement; an
    // unreadable file gives a default DateTime.
    return localDateTime(f.modified.seconds, f.modified.nanoseconds).dt;
}

void TFileOperator::GetFileSizeAndModifyTime(const QString &path, std::int64_t &size, DateTime &time)
{
    ScanTimes t;
    if (!readTimes(path, t, false)) {
        size = 0;
        time = DateTime{};
        return;
    }
    size = t.size;
    time = t.modify;
}

void TFileOperator::GetFileSizeAndLastTime(const QString &path, std::int64_t &size, DateTime &modify, DateTime &last)
{
    ScanTimes t;
    // On failure, size and last are reset but modify is left as the caller passed it.
    if (!readTimes(path, t, true)) {
        size = 0;
        last = DateTime{};
        return;
    }
    size = t.size;
    modify = t.modify;
    // The later of the creation and modify times, compared by day count; on a tie, modify wins.
    last = t.created.days > t.modify.days ? t.created : t.modify;
}

void TSearchFiles::Execute()
{
    // Counts files delivered over all roots of this run.
    FAllFileNum = 0;
    const CancelToken *stop = FStop.get();
    for (const QString &root : FRoots) {
        if (stop && stop->isCancelled())
            return;
        if (OnSaveFileInfos) {
            // Batches, not the whole tree at once: what the receiver keeps is all that stays.
            TFileOperator::ScanFileInfos(
                root, FIsIncludeSubFolder, 4096,
                [&](QList<LocalFileInfo> &batch) {
                    // Counted as each batch is handed over, so a cancelled run counts only what
                    // was delivered.
                    FAllFileNum += int(batch.size());
                    OnSaveFileInfos(batch);
                },
                stop);
            if (stop && stop->isCancelled())
                return;
            continue;
        }
        QStringList list;
        TFileOperator::GetAllFiles(root, FIsIncludeSubFolder, QString(), list, stop);
        // A cancelled plain scan delivers nothing for this root, not even the paths found so far.
        if (stop && stop->isCancelled())
            return;
        // Counted whether or not OnSaveFiles is set.
        FAllFileNum += int(list.size());
        if (OnSaveFiles)
            OnSaveFiles(list);
    }
}

} // namespace ov
