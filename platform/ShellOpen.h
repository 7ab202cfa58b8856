#pragma once
// Opening a web address in the user's browser, or a local folder in the file manager.
#include <QString>
#include <memory>

namespace ov {

class ShellOpen {
public:
    virtual ~ShellOpen() = default;
    // False when no program could be started for it.
    virtual bool openUrl(const QString &url) = 0;
    virtual bool openFolder(const QString &path) = 0;
};

// The desktop's own handler (xdg-open).
std::unique_ptr<ShellOpen> CreateSystemShellOpen();

} // namespace ov
