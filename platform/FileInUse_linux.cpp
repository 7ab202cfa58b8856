/*
 * Decides whether a file is held by first looking for office lock files beside it, then for any
 * process whose open descriptors link to the file's canonical path, read from the proc tree under
 * a configurable root. ProcessRunning reads a process's state letter from its stat file.
 */
#include "platform/FileInUse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace ov {

namespace {

class ProcFileInUse : public FileInUse {
public:
    explicit ProcFileInUse(QString procRoot) : m_procRoot(std::move(procRoot)) {}

    bool inUse(const QString &path) const override
    {
        const QFileInfo info(path);
        const QDir folder = info.absoluteDir();
        // LibreOffice's lock file, and the owner file of the other office suites.
        if (QFileInfo::exists(folder.filePath(QStringLiteral(".~lock.") + info.fileName() + QLatin1Char('#'))) ||
            QFileInfo::exists(folder.filePath(QStringLiteral("~$") + info.fileName())))
            return true;
        // The canonical path resolves links, as the fd links do; a file that does not exist gives
        // an empty path and counts as not in use.
        const QString target = info.canonicalFilePath();
        if (target.isEmpty())
            return false;
        const QString self = QString::number(::getpid());
        const QStringList processes = QDir(m_procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &pid : processes) {
            bool numeric = false;
            // Only numeric names are processes, so other proc entries are skipped, and this
            // process is left out so its own descriptors never count.
            pid.toLongLong(&numeric, 10);
            if (!numeric || pid == self)
                continue;
            const QDir fds(m_procRoot + QLatin1Char('/') + pid + QStringLiteral("/fd"));
            // Processes of other users cannot be looked into: they are not this user's editors.
            for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
                // Each fd entry is a link to the path the process has open, compared as a plain
                // string with the canonical path.
                if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
                    return true;
            }
        }
        return false;
    }

private:
    QString m_procRoot;
};

} // namespace

bool ProcessRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ...": the state follows the last parenthesis.
    const QByteArray line = stat.readLine();
    const qsizetype close = line.lastIndexOf(')');
    // The state letter sits two characters past the last ")", so a name containing ")" cannot
    // mislead; e.g. "42 (a) b) S" gives 'S'. Z and X count as not running, as does an unreadable
    // stat file.
    return close >= 0 && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

std::unique_ptr<FileInUse> CreateSystemFileInUse(const QString &procRoot)
{
    return std::make_unique<ProcFileInUse>(procRoot);
}

} // namespace ov
