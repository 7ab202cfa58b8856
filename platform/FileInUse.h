#pragma once
// Whether a local file is still held by the application editing it: a process has it open, or
// an office suite keeps its lock file beside it.
#include <QString>
#include <QtGlobal>
#include <memory>

namespace ov {

class FileInUse {
public:
    virtual ~FileInUse() = default;
    virtual bool inUse(const QString &path) const = 0;
};

// The open files of every process the user may look at (the fd links below procRoot, this
// process left out) and the office lock files ".~lock.NAME#" and "~$NAME".
std::unique_ptr<FileInUse> CreateSystemFileInUse(const QString &procRoot = QStringLiteral("/proc"));

// Whether a process (one started detached, say) is still there and not a zombie.
bool ProcessRunning(qint64 pid);

} // namespace ov
