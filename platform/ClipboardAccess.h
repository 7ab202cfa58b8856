#pragma once
// The desktop clipboard: text, and the files copied in a file manager.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace ov {

class ClipboardAccess {
public:
    virtual ~ClipboardAccess() = default;
    // nullopt when the clipboard cannot be read.
    virtual std::optional<QString> text() = 0;
    // False when the clipboard cannot be written.
    virtual bool setText(const QString &text) = 0;
    // Local files copied in a file manager (text/uri-list or x-special/gnome-copied-files).
    virtual QStringList copiedFiles() = 0;
};

// The clipboard of the running QGuiApplication.
std::unique_ptr<ClipboardAccess> CreateSystemClipboard();

} // namespace ov
