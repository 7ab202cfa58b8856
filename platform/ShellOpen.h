#pragma once
// Opening a web address in the user's browser, a local folder in the file manager, or a local
// file in the application the desktop chose for its type.
#include <QString>
#include <memory>

namespace ov {

class ShellOpen {
public:
    virtual ~ShellOpen() = default;
    // False when no program could be started for it.
    virtual bool openUrl(const QString &url) = 0;
    virtual bool openFolder(const QString &path) = 0;
    // A plain file only; the caller decides beforehand whether the file may be opened at all.
    virtual bool openFile(const QString &path) = 0;
};

// The desktop's own handler (xdg-open).
std::unique_ptr<ShellOpen> CreateSystemShellOpen();

} // namespace ov
