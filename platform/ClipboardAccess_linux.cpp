/*
 * Wraps the application's clipboard. Each method first checks that the running application is a
 * QGuiApplication. Under a plain QCoreApplication, or before any application exists, reads give
 * nullopt or nothing and writes return false. Copied file lists are parsed by CopiedFilesFromMime.
 */
#include "platform/ClipboardAccess.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ov {

namespace {

class SystemClipboard : public ClipboardAccess {
public:
    std::optional<QString> text() override
    {
        QClipboard *c = clipboard();
        if (!c)
            return std::nullopt;
        // An empty clipboard gives an empty string, distinct from nullopt, which means it could
        // not be read.
        return c->text();
    }

    bool setText(const QString &text) override
    {
        QClipboard *c = clipboard();
        if (!c)
            return false;
        c->setText(text);
        return true;
    }

    CopiedFiles copiedFiles() override
    {
        QClipboard *c = clipboard();
        const QMimeData *data = c ? c->mimeData() : nullptr;
        // No clipboard or no data gives an empty list with cut false.
        return data ? CopiedFilesFromMime(*data) : CopiedFiles{};
    }

    bool clear() override
    {
        QClipboard *c = clipboard();
        if (!c)
            return false;
        c->clear();
        return true;
    }

private:
    static QClipboard *clipboard()
    {
        // qobject_cast gives null for a missing instance as well as for a non-GUI one.
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    }
};

} // namespace

std::unique_ptr<ClipboardAccess> CreateSystemClipboard()
{
    return std::make_unique<SystemClipboard>();
}

} // namespace ov
