/*
 * Lists one folder through a directory stream and reads each entry relative to the stream's
 * descriptor, so names are resolved beside the folder. next classifies entries from the type
 * readdir reports and calls fstatat only when that type is unknown or a link. facts and
 * ReadFileFacts both fill a FileFacts from statx through fill; the file also sets modification
 * times and gives the local UTC offset.
 */
#include "platform/DirScan.h"

#include <QFile>

#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov {

namespace {

constexpr unsigned kStatMask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

void fill(const struct statx &sx, FileFacts &out)
{
    out.isFolder = S_ISDIR(sx.stx_mode);
    out.size = std::int64_t(sx.stx_size);
    out.modified = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    // The returned mask, not the requested one, tells whether the file system kept a birth time;
    // without it created stays zero.
    out.hasCreated = (sx.stx_mask & STATX_BTIME) != 0;
    out.created = out.hasCreated ? FileStamp{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec} : FileStamp{};
}

} // namespace

DirScan::DirScan(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    m_dir = dir;
    // The descriptor belongs to the stream and is closed by closedir, so the destructor closes
    // nothing else.
    m_fd = ::dirfd(dir);
}

DirScan::~DirScan()
{
    if (m_dir)
        ::closedir(static_cast<DIR *>(m_dir));
}

const char *DirScan::next(Kind &kind)
{
    if (!m_dir)
        return nullptr;
    while (const dirent *e = ::readdir(static_cast<DIR *>(m_dir))) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const unsigned char type = e->d_type;
        // For an unknown type or a link the entry is examined without following links; a link is
        // then followed once more, a file target counting as File, a folder or broken link as
        // Skip.
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st {};
            if (::fstatat(m_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                kind = Kind::Skip;
            else if (S_ISLNK(st.st_mode))
                kind = ::fstatat(m_fd, e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode) ? Kind::Skip : Kind::File;
            else
                kind = S_ISDIR(st.st_mode) ? Kind::Folder : Kind::File;
        } else {
            // Any other reported type, a device or socket say, counts as File.
            kind = type == DT_DIR ? Kind::Folder : Kind::File;
        }
        // The name points into the stream's buffer, which the next readdir may overwrite.
        return e->d_name;
    }
    return nullptr;
}

bool DirScan::facts(const char *name, FileFacts &out) const
{
    struct statx sx {};
    // Flags 0 follow a final link, so a linked file reports its target; a folder that did not open
    // leaves m_fd at -1 and this returns false.
    if (m_fd < 0 || statx(m_fd, name, 0, kStatMask, &sx) != 0)
        return false;
    fill(sx, out);
    return true;
}

bool IsPlainNonExecutableFile(const QString &path)
{
    struct stat st {};
    // lstat does not follow links, so a link to a plain file does not count.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

bool ReadFileFacts(const QString &path, FileFacts &out)
{
    struct statx sx {};
    if (statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, kStatMask, &sx) != 0)
        return false;
    fill(sx, out);
    return true;
}

bool SetFileModified(const QString &path, FileStamp modified)
{
    // UTIME_OMIT leaves the access time as it is; only times[1], the modification time, is set.
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(modified.seconds);
    times[1].tv_nsec = long(modified.nanoseconds);
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

long LocalUtcOffset(std::int64_t seconds)
{
    const time_t t = time_t(seconds);
    tm local{};
    // tm_gmtoff is seconds east of UTC, e.g. 3600 where local time is an hour ahead; a failed
    // conversion gives 0.
    return localtime_r(&t, &local) ? local.tm_gmtoff : 0L;
}

} // namespace ov
