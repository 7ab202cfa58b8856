#include "batch/FileOperator.h"

#include "foundation/Codes.h"
#include "foundation/Helper.h"
#include "platform/ShellFolders.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <ctime>
#include <limits>

namespace ov {

namespace {

// Seconds from 1899-12-30 (the day count's origin) to 1970-01-01.
constexpr std::int64_t kUnixEpochDays = 25569;
constexpr std::int64_t kOffsetBlock = 900;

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
    thread_local Cache cache;
    const std::int64_t block = floorDiv(seconds, kOffsetBlock);
    if (block == cache.block)
        return cache.offset;
    auto offsetAt = [](std::int64_t s) {
        const time_t t = time_t(s);
        tm local{};
        return localtime_r(&t, &local) ? local.tm_gmtoff : 0L;
    };
    const long offset = offsetAt(seconds);
    if (offsetAt(block * kOffsetBlock) == offset && offsetAt(block * kOffsetBlock + kOffsetBlock - 1) == offset) {
        cache.block = block;
        cache.offset = offset;
    }
    return offset;
}

struct LocalTime {
    DateTime dt;
    bool archiveDefault = false;  // 1980-01-01 .. 01-31 at hour 0, what archives without times carry
};

// A file-system time as a local date-time with millisecond precision (what the index and the
// wire carry).
LocalTime localDateTime(std::int64_t seconds, std::int64_t nanoseconds)
{
    const std::int64_t local = seconds + utcOffset(seconds);
    const std::int64_t day = floorDiv(local, 86400);
    const std::int64_t secondOfDay = local - day * 86400;
    const double fraction = double(secondOfDay * 1000 + nanoseconds / 1000000) / 86400000.0;
    const std::int64_t dayNumber = day + kUnixEpochDays;
    LocalTime out;
    out.dt = DateTime{dayNumber >= 0 ? double(dayNumber) + fraction : double(dayNumber) - fraction};
    constexpr std::int64_t kJanuary1980 = 315532800;  // 1980-01-01 00:00 as local seconds
    out.archiveDefault = local >= kJanuary1980 && local < kJanuary1980 + 31 * 86400 && secondOfDay < 3600;
    return out;
}

struct FileTimes {
    std::int64_t size = 0;
    DateTime modify;
    DateTime created;
};

constexpr unsigned kStatMask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

// withCreated: the creation time is needed even when the last write is a normal one.
void fillTimes(const struct statx &sx, FileTimes &out, bool withCreated)
{
    out.size = std::int64_t(sx.stx_size);
    const LocalTime modify = localDateTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    out.modify = modify.dt;
    out.created = modify.dt;
    // File systems without a birth time: the last write is the earliest time known.
    if ((withCreated || modify.archiveDefault) && (sx.stx_mask & STATX_BTIME))
        out.created = localDateTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec).dt;
    if (modify.archiveDefault)
        out.modify = out.created;
}

bool readTimes(const QString &path, FileTimes &out, bool withCreated)
{
    struct statx sx{};
    if (statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, kStatMask, &sx) != 0)
        return false;
    fillTimes(sx, out, withCreated);
    return true;
}

bool isDirectory(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class EntryKind { File, Folder, Skip };

EntryKind kindOf(int dirFd, const dirent *e)
{
    const unsigned char type = e->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
        struct stat st{};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::Skip;
        if (S_ISLNK(st.st_mode)) {
            // A link to a file is a file; links to folders are not followed (they may loop).
            if (::fstatat(dirFd, e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode))
                return EntryKind::Skip;
            return EntryKind::File;
        }
        return S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::File;
    }
    return type == DT_DIR ? EntryKind::Folder : EntryKind::File;
}

bool hasExtension(const char *name, const QByteArray &ext)
{
    if (ext.isEmpty())
        return true;
    const QByteArray n(name);
    return n.size() > ext.size() && n[n.size() - ext.size() - 1] == '.'
        && n.right(ext.size()).compare(ext, Qt::CaseInsensitive) == 0;
}

// folder + name as text, in one allocation when the name is plain ASCII (a scan makes one per file).
QString joinName(const QByteArray &folder, const char *name)
{
    thread_local QByteArray lastFolder;
    thread_local QString lastFolderText;
    if (folder != lastFolder) {
        lastFolder = folder;
        lastFolderText = QFile::decodeName(folder);
    }
    const qsizetype n = qsizetype(std::strlen(name));
    for (qsizetype i = 0; i < n; ++i)
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return lastFolderText + QFile::decodeName(QByteArray::fromRawData(name, n));
    QString path(lastFolderText.size() + n, Qt::Uninitialized);
    QChar *p = path.data();
    std::copy(lastFolderText.cbegin(), lastFolderText.cend(), p);
    for (qsizetype i = 0; i < n; ++i)
        p[lastFolderText.size() + i] = QLatin1Char(name[i]);
    return path;
}

using FileSink = std::function<void(int dirFd, const QByteArray &folder, const char *name)>;

// Lists folder in the order the system gives; subfolders are walked where they are met (with no
// extension filter) when sub is set or when folders are collected.
void walk(const QByteArray &folder, bool sub, const QByteArray &ext, const FileSink &onFile, QStringList *folders)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const int fd = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        switch (kindOf(fd, e)) {
        case EntryKind::Folder:
            if (folders) {
                const QByteArray child = folder + e->d_name + '/';
                folders->append(QFile::decodeName(child));
                walk(child, true, {}, onFile, folders);
            } else if (sub) {
                walk(folder + e->d_name + '/', true, {}, onFile, nullptr);
            }
            break;
        case EntryKind::File:
            if (onFile && hasExtension(e->d_name, ext))
                onFile(fd, folder, e->d_name);
            break;
        case EntryKind::Skip:
            break;
        }
    }
    ::closedir(dir);
}

} // namespace

void TFileOperator::GetAllFiles(const QString &root, bool IsGetSubDir, const QString &ext, QStringList &List)
{
    if (root.isEmpty() || !isDirectory(root))
        return;
    walk(QFile::encodeName(IncludeTrailingSeparator(root)), IsGetSubDir, QFile::encodeName(ext),
         [&](int, const QByteArray &folder, const char *name) { List.append(QFile::decodeName(folder + name)); }, nullptr);
}

void TFileOperator::GetAllFileInfos(const QString &root, bool IsGetSubDir, QList<LocalFileInfo> &List)
{
    if (root.isEmpty() || !isDirectory(root))
        return;
    walk(QFile::encodeName(IncludeTrailingSeparator(root)), IsGetSubDir, {},
         [&](int dirFd, const QByteArray &folder, const char *name) {
             LocalFileInfo info;
             info.path = joinName(folder, name);
             // Read beside its folder: the path is not looked up again.
             struct statx sx{};
             if (statx(dirFd, name, 0, kStatMask, &sx) == 0) {
                 FileTimes t;
                 fillTimes(sx, t, false);
                 info.size = t.size;
                 info.modify = t.modify;
             }
             List.append(std::move(info));
         },
         nullptr);
}

void TFileOperator::SaveDirectoryToList(const QString &root, QStringList &List)
{
    if (root.isEmpty() || !isDirectory(root))
        return;
    walk(QFile::encodeName(IncludeTrailingSeparator(root)), true, {}, nullptr, &List);
}

std::uint32_t TFileOperator::GetFileExtType2(const QString &path)
{
    // A view of the postfix: this runs for every file of a scan.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return FileTypeCode(QString());
    return FileTypeCode(QString::fromRawData(path.constData() + dot + 1, path.size() - dot - 1));
}

DateTime TFileOperator::GetFileModifyTime(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return localDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec).dt;
}

void TFileOperator::GetFileSizeAndModifyTime(const QString &path, std::int64_t &size, DateTime &time)
{
    FileTimes t;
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
    FileTimes t;
    if (!readTimes(path, t, true)) {
        size = 0;
        last = DateTime{};
        return;
    }
    size = t.size;
    modify = t.modify;
    last = t.created.days > t.modify.days ? t.created : t.modify;
}

void TSearchFiles::Execute()
{
    FAllFileNum = 0;
    for (const QString &root : FRoots) {
        if (OnSaveFileInfos) {
            QList<LocalFileInfo> infos;
            TFileOperator::GetAllFileInfos(root, FIsIncludeSubFolder, infos);
            FAllFileNum += int(infos.size());
            OnSaveFileInfos(infos);
            continue;
        }
        QStringList list;
        TFileOperator::GetAllFiles(root, FIsIncludeSubFolder, list);
        FAllFileNum += int(list.size());
        if (OnSaveFiles)
            OnSaveFiles(list);
    }
}

} // namespace ov
