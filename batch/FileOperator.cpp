#include "batch/FileOperator.h"

#include "foundation/Codes.h"
#include "foundation/Helper.h"
#include "platform/ShellFolders.h"

#include <QDate>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <ctime>

namespace ov {

namespace {

const QDate kEpoch(1899, 12, 30);

// A file-system time as a local date-time with millisecond precision (what the index and the
// wire carry), without going through a time-zone object per file.
DateTime localDateTime(std::int64_t seconds, std::int64_t nanoseconds, tm &local)
{
    const time_t t = time_t(seconds);
    local = tm{};
    if (!localtime_r(&t, &local))
        return {};
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const int secs = std::min(local.tm_sec, 59);
    const double msecs = double(((local.tm_hour * 60 + local.tm_min) * 60 + secs) * 1000 + int(nanoseconds / 1000000));
    const qint64 day = kEpoch.daysTo(date);
    const double fraction = msecs / 86400000.0;
    return DateTime{day >= 0 ? double(day) + fraction : double(day) - fraction};
}

struct FileTimes {
    std::int64_t size = 0;
    DateTime modify;
    DateTime created;
    bool archiveDefault = false; // last write 1980-01-01 00:xx, what archives without times carry
};

bool readTimes(const QString &path, FileTimes &out)
{
    const QByteArray native = QFile::encodeName(path);
    struct statx sx{};
    if (statx(AT_FDCWD, native.constData(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) != 0)
        return false;
    out.size = std::int64_t(sx.stx_size);
    tm local{};
    out.modify = localDateTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec, local);
    out.archiveDefault = local.tm_year == 80 && local.tm_mon == 0 && local.tm_hour == 0;
    // File systems without a birth time: the last write is the earliest time known.
    out.created = out.modify;
    if (sx.stx_mask & STATX_BTIME)
        out.created = localDateTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec, local);
    return true;
}

bool isDirectory(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class EntryKind { File, Folder, Skip };

EntryKind kindOf(const QByteArray &folder, const dirent *e)
{
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
        const QByteArray full = folder + e->d_name;
        struct stat st{};
        if (::lstat(full.constData(), &st) != 0)
            return EntryKind::Skip;
        if (S_ISLNK(st.st_mode)) {
            // A link to a file is a file; links to folders are not followed (they may loop).
            if (::stat(full.constData(), &st) != 0 || S_ISDIR(st.st_mode))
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

void walk(const QByteArray &folder, bool sub, const QByteArray &ext, QStringList &files, QStringList *folders)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        switch (kindOf(folder, e)) {
        case EntryKind::Folder:
            if (folders) {
                const QByteArray child = folder + e->d_name + '/';
                folders->append(QFile::decodeName(child));
                walk(child, true, {}, files, folders);
            } else if (sub) {
                walk(folder + e->d_name + '/', true, {}, files, nullptr);
            }
            break;
        case EntryKind::File:
            if (!folders && hasExtension(e->d_name, ext))
                files.append(QFile::decodeName(folder + e->d_name));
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
    walk(QFile::encodeName(IncludeTrailingSeparator(root)), IsGetSubDir, QFile::encodeName(ext), List, nullptr);
}

void TFileOperator::SaveDirectoryToList(const QString &root, QStringList &List)
{
    if (root.isEmpty() || !isDirectory(root))
        return;
    QStringList unused;
    walk(QFile::encodeName(IncludeTrailingSeparator(root)), true, {}, unused, &List);
}

QString TFileOperator::GetFilePostfix(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : path.mid(dot + 1);
}

std::uint32_t TFileOperator::GetFileExtType2(const QString &path)
{
    return FileTypeCode(GetFilePostfix(path));
}

std::int64_t TFileOperator::GetFileSize(const QString &path)
{
    FileTimes t;
    return readTimes(path, t) ? t.size : 0;
}

DateTime TFileOperator::GetFileModifyTime(const QString &path)
{
    FileTimes t;
    return readTimes(path, t) ? t.modify : DateTime{};
}

void TFileOperator::GetFileSizeAndModifyTime(const QString &path, std::int64_t &size, DateTime &time)
{
    FileTimes t;
    if (!readTimes(path, t)) {
        size = 0;
        time = DateTime{};
        return;
    }
    size = t.size;
    time = t.archiveDefault ? t.created : t.modify;
}

void TFileOperator::GetFileSizeAndLastTime(const QString &path, std::int64_t &size, DateTime &modify, DateTime &last)
{
    FileTimes t;
    if (!readTimes(path, t)) {
        size = 0;
        last = DateTime{};
        return;
    }
    size = t.size;
    modify = t.archiveDefault ? t.created : t.modify;
    last = t.created.days > t.modify.days ? t.created : t.modify;
}

void TSearchFiles::Execute()
{
    FAllFileNum = 0;
    for (const QString &root : FRoots) {
        QStringList list;
        TFileOperator::GetAllFiles(root, FIsIncludeSubFolder, list);
        FAllFileNum += int(list.size());
        if (OnSaveFiles)
            OnSaveFiles(list);
    }
}

} // namespace ov
