#pragma once
// The desktop clipboard: text, and the files copied in a file manager.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QMimeData;

namespace ov {

// One entry a file manager put on the clipboard.
struct CopiedFile {
    // The local path; for an entry that is no local file (sftp://, smb://, ...) the address as
    // copied, without a password.
    QString name;
    bool isLocal = true;
};

struct CopiedFiles {
    QList<CopiedFile> files; // in the file manager's order
    bool cut = false;        // the user cut rather than copied
};

// The entries of clipboard data: text/uri-list, x-special/gnome-copied-files (first line "copy"
// or "cut") and KDE's application/x-kde-cutselection marker.
CopiedFiles CopiedFilesFromMime(const QMimeData &data);

class ClipboardAccess {
public:
    virtual ~ClipboardAccess() = default;
    // nullopt when the clipboard cannot be read.
    virtual std::optional<QString> text() = 0;
    // False when the clipboard cannot be written.
    virtual bool setText(const QString &text) = 0;
    // What a file manager copied or cut (see CopiedFilesFromMime); empty when nothing.
    virtual CopiedFiles copiedFiles() = 0;
    // Empties the clipboard; false when it cannot be written.
    virtual bool clear() = 0;
};

// The clipboard of the running QGuiApplication.
std::unique_ptr<ClipboardAccess> CreateSystemClipboard();

} // namespace ov
