/*
 * Puts a copy of a file where the user can find it. It tries the documents folder first, then a
 * rescue folder on another local disk, then a numbered name in the documents folder.
 * GetRescueFolder picks the disk, and MakeRescueCopy reports the path it tried and whether the
 * copy succeeded.
 */
#include "editing/RescueCopy.h"

#include "foundation/Helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>

namespace ov {

namespace {

const QString kRescueName = QStringLiteral("VuDuvaDuru");

// File systems that are not local disks: memory, network and image mounts.
bool localDisk(const QStorageInfo &v)
{
    static const QList<QByteArray> notLocal = {"tmpfs", "ramfs", "devtmpfs", "nfs",      "nfs4",    "cifs",   "smb3",
                                               "smbfs", "sshfs", "davfs",    "squashfs", "iso9660", "overlay"};
    const QByteArray type = v.fileSystemType();
    return v.isValid() && v.isReady() && !v.isReadOnly() && !notLocal.contains(type) && !type.startsWith("fuse");
}

} // namespace

QString GetRescueFolder()
{
    const QStorageInfo system = QStorageInfo::root();
    QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    // Sorting by root path makes the choice among several disks the same on every run.
    std::sort(volumes.begin(), volumes.end(),
              [](const QStorageInfo &a, const QStorageInfo &b) { return a.rootPath() < b.rootPath(); });
    for (const QStorageInfo &v : volumes) {
        // Skips the system volume, whether it is recognised by its root or by its device.
        if (!localDisk(v) || v.rootPath() == system.rootPath() || v.device() == system.device())
            continue;
        const QString folder = QDir(v.rootPath()).filePath(kRescueName);
        // The first volume where the folder can be made and written wins; the result ends with a
        // separator.
        if (QDir().mkpath(folder) && QFileInfo(folder).isWritable())
            return folder + QDir::separator();
    }
    return GetDocumentsFolder();
}

RescueResult MakeRescueCopy(const QString &file, const QString &documentsFolder,
                            const std::function<QString()> &rescueFolder)
{
    const QFileInfo info(file);
    const QString name = info.fileName();
    RescueResult r;
    auto tryCopy = [&](const QString &folder, const QString &target) {
        if (folder.isEmpty())
            return false;
        QDir().mkpath(folder);
        r.path = QDir(folder).filePath(target);
        // QFile::copy never replaces an existing file.
        r.ok = QFile::copy(file, r.path);
        return r.ok;
    };
    // The rescue folder is only computed when the copy to the documents folder fails.
    if (tryCopy(documentsFolder, name) || (rescueFolder && tryCopy(rescueFolder(), name)))
        return r;
    const QString attempted = r.path;
    const QString stem = info.completeBaseName();
    const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // Names are tried as "report (2).docx", "report (3).docx" and so on; names that already exist
    // are skipped, and only the first free name gets a copy attempt.
    for (int n = 2; n < 10000; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        if (QFileInfo::exists(QDir(documentsFolder).filePath(candidate)))
            continue;
        if (tryCopy(documentsFolder, candidate))
            return r;
        break;
    }
    if (!r.ok && r.path.isEmpty())
        r.path = attempted;
    return r;
}

} // namespace ov
