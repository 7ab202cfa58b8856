/*
 * Keeps one private folder per process for preview copies, marked as alive by a lock file inside
 * it. Shared() builds the single instance lazily below GetTempFolder(). The constructor first
 * clears unlocked folders left by ended processes, then makes a new folder with a random suffix
 * and takes its lock. The destructor releases the lock and deletes the folder with its contents. A
 * folder that cannot be made or locked leaves path() empty, and the destructor checks for that.
 */
#include "preview/PreviewFolder.h"

#include "foundation/Helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

namespace ov {

// Info messages in this category are hidden by default, such as the count of removed leftovers;
// only warnings show unless logging rules enable more.
Q_LOGGING_CATEGORY(lcPreviewFolder, "ov.preview.folder", QtWarningMsg)

namespace {

// Every preview folder's name starts with this, and RemoveLeftovers only looks at entries that
// match it.
const QString kPrefix = QStringLiteral("ovpreview-");
// The lock file inside each folder; whether it can be taken tells a leftover folder from a live
// one.
const QString kLockName = QStringLiteral(".lock");

} // namespace

PreviewFolder &PreviewFolder::Shared()
{
    static std::unique_ptr<PreviewFolder> folder;
    if (!folder) {
        // Without an application object no post routine is added, and the instance stays until
        // static destruction.
        folder = std::make_unique<PreviewFolder>(GetTempFolder());
        // Removed with the application object, while the folders it lives in still exist.
        if (QCoreApplication::instance())
            qAddPostRoutine([] { folder.reset(); });
    }
    return *folder;
}

PreviewFolder::PreviewFolder(const QString &root)
{
    // Runs before the new folder exists, so this process's own folder can never be among those
    // removed.
    RemoveLeftovers(root);
    // Its result is not checked; a root that cannot be made shows up as an invalid QTemporaryDir
    // below.
    QDir().mkpath(root);
    // QTemporaryDir makes the folder 0700 with an unguessable name.
    QTemporaryDir dir(QDir(root).filePath(kPrefix + QStringLiteral("XXXXXX")));
    if (!dir.isValid()) {
        qCWarning(lcPreviewFolder) << "no preview folder below" << root << dir.errorString();
        return;
    }
    // Without this, the QTemporaryDir going out of scope at the end of the constructor would
    // delete the folder.
    dir.setAutoRemove(false);
    auto lock = std::make_unique<QLockFile>(dir.filePath(kLockName));
    lock->setStaleLockTime(0);
    // The timeout of 0 fails at once instead of waiting; a folder that cannot be locked is
    // removed, and path() stays empty.
    if (!lock->tryLock(0)) {
        qCWarning(lcPreviewFolder) << "preview folder not locked:" << dir.path();
        dir.remove();
        return;
    }
    // m_path is set only after the lock is held, so a non-empty path means m_lock is set, which
    // the destructor relies on.
    m_lock = std::move(lock);
    m_path = IncludeTrailingSeparator(QDir::toNativeSeparators(dir.path()));
}

PreviewFolder::~PreviewFolder()
{
    if (m_path.isEmpty())
        return;
    // The lock file lives inside the folder, so it is released before the folder is removed.
    m_lock->unlock();
    QDir(m_path).removeRecursively();
}

int PreviewFolder::RemoveLeftovers(const QString &root)
{
    int removed = 0;
    const QDir dir(root);
    const QStringList names =
        dir.entryList({kPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names) {
        const QString folder = dir.filePath(name);
        QLockFile lock(QDir(folder).filePath(kLockName));
        // A lock whose process is gone counts as stale at once; a folder without a lock was
        // never finished.
        lock.setStaleLockTime(0);
        // A folder whose lock is held by a running process is skipped.
        if (!lock.tryLock(0))
            continue;
        lock.unlock();
        if (QDir(folder).removeRecursively())
            ++removed;
    }
    if (removed > 0)
        qCInfo(lcPreviewFolder) << "removed" << removed << "preview folders of ended processes";
    return removed;
}

bool PreviewFolder::MakePrivate(const QString &file)
{
    // Sets exactly owner read and write (0600), clearing every group and other bit; false when the
    // file is missing or the call fails.
    return QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace ov
