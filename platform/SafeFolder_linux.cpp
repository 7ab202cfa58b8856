/*
 * Implements SafeFolder with Linux calls that work relative to a folder descriptor. Open walks
 * from the root one part at a time, opening each folder relative to the one before with
 * O_NOFOLLOW, so a link on the way fails rather than being followed. The object owns the final
 * descriptor and closes it in its destructor. Every file operation works relative to that
 * descriptor and accepts only single plain names.
 */
#include "platform/SafeFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov {

namespace {

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

// Callers pass an empty blocked for ordinary system errors and a path when something in the way
// refused the operation; a null failure makes this do nothing.
void fail(SafeFolder::Failure *failure, const QString &blocked, int error)
{
    if (!failure)
        return;
    failure->blocked = blocked;
    failure->text = QString::fromLocal8Bit(std::strerror(error));
}

SafeFolder::Entry entryAt(int dirFd, const QByteArray &name)
{
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW describes a link itself, not its target; any failed lookup reads as
    // None.
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return SafeFolder::Entry::None;
    if (S_ISLNK(st.st_mode))
        return SafeFolder::Entry::Link;
    if (S_ISDIR(st.st_mode))
        return SafeFolder::Entry::Folder;
    if (S_ISREG(st.st_mode))
        return SafeFolder::Entry::File;
    return SafeFolder::Entry::Other;
}

// A name inside one folder: no separators, not "." or "..".
bool plainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

std::unique_ptr<SafeFolder> SafeFolder::Open(const QString &root, const QStringList &parts, bool create,
                                             Failure *failure)
{
    // mkpath gives no error code, so errno is used if set and EACCES otherwise.
    if (create && !QDir().mkpath(root)) {
        fail(failure, QString(), errno ? errno : EACCES);
        return nullptr;
    }
    // The root is opened without O_NOFOLLOW, so a link at the root itself is followed.
    int fd = ::open(encoded(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        fail(failure, QString(), errno);
        return nullptr;
    }
    QString path = QDir::cleanPath(root);
    for (const QString &part : parts) {
        const QString next = path + QLatin1Char('/') + part;
        // This check runs before mkdirat, so a part like ".." or "a/b" is refused before anything
        // is created.
        if (!plainName(part)) {
            ::close(fd);
            fail(failure, next, EINVAL);
            return nullptr;
        }
        const QByteArray name = encoded(part);
        // EEXIST is accepted because the openat below judges whatever is there, so an existing
        // link still fails.
        if (create && ::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(fd);
            fail(failure, QString(), error);
            return nullptr;
        }
        // O_NOFOLLOW makes this fail on a link, and O_DIRECTORY makes it fail on a non-folder.
        const int child = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            const int error = errno;
            // errno is saved first because fstatat may change it. The lookup only decides whether
            // next is named as blocked: a link at "sub" under /data gives /data/sub, while a
            // missing folder leaves blocked empty.
            const Entry kind = entryAt(fd, name);
            ::close(fd);
            // A link, or a file where a folder should be, blocks the way.
            fail(failure, kind == Entry::Link || kind == Entry::File || kind == Entry::Other ? next : QString(), error);
            return nullptr;
        }
        ::close(fd);
        // The parent is closed once its child is open, so only one descriptor is held at a time.
        fd = child;
        path = next;
    }
    return std::unique_ptr<SafeFolder>(new SafeFolder(fd, path));
}

SafeFolder::~SafeFolder()
{
    ::close(m_fd);
}

SafeFolder::Entry SafeFolder::entry(const QString &name) const
{
    return plainName(name) ? entryAt(m_fd, encoded(name)) : Entry::None;
}

int SafeFolder::openRead(const QString &name, Failure *failure) const
{
    if (!plainName(name)) {
        fail(failure, m_path + QLatin1Char('/') + name, EINVAL);
        return -1;
    }
    const int fd = ::openat(m_fd, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only ELOOP, which O_NOFOLLOW gives for a link at name, names the path as blocked.
    if (fd < 0)
        fail(failure, errno == ELOOP ? m_path + QLatin1Char('/') + name : QString(), errno);
    return fd;
}

int SafeFolder::openWrite(const QString &name, bool truncate, Failure *failure) const
{
    if (!plainName(name)) {
        fail(failure, m_path + QLatin1Char('/') + name, EINVAL);
        return -1;
    }
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = ::openat(m_fd, encoded(name).constData(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        fail(failure, error == ELOOP ? m_path + QLatin1Char('/') + name : QString(), error);
        return -1;
    }
    // Only a plain file is written: not a device, not a pipe.
    struct stat st {};
    // O_CREAT still opens an existing pipe or device, so the opened descriptor itself is checked
    // rather than the name.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(failure, m_path + QLatin1Char('/') + name, EINVAL);
        return -1;
    }
    return fd;
}

bool SafeFolder::rename(const QString &from, const QString &to, Failure *failure) const
{
    if (!plainName(from) || !plainName(to)) {
        fail(failure, m_path + QLatin1Char('/') + to, EINVAL);
        return false;
    }
    // Both ends use the same folder descriptor, so the entry never leaves this folder.
    if (::renameat(m_fd, encoded(from).constData(), m_fd, encoded(to).constData()) != 0) {
        fail(failure, QString(), errno);
        return false;
    }
    return true;
}

bool SafeFolder::remove(const QString &name) const
{
    // With flag 0, unlinkat removes files and links but not folders; a bad name returns false
    // without any failure text.
    return plainName(name) && ::unlinkat(m_fd, encoded(name).constData(), 0) == 0;
}

bool SafeFolder::Sync(int fd)
{
    return ::fsync(fd) == 0;
}

} // namespace ov
