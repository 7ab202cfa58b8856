#include "platform/ClipboardAccess.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace ov {

namespace {

class SystemClipboard : public ClipboardAccess {
public:
    std::optional<QString> text() override
    {
        QClipboard *c = clipboard();
        if (!c)
            return std::nullopt;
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

    QStringList copiedFiles() override
    {
        QStringList files;
        QClipboard *c = clipboard();
        const QMimeData *data = c ? c->mimeData() : nullptr;
        if (!data)
            return files;
        QList<QUrl> urls = data->urls();
        // GNOME-style file managers put "copy" or "cut" first, then one URL per line.
        const QByteArray gnome = data->data(QStringLiteral("x-special/gnome-copied-files"));
        if (urls.isEmpty() && !gnome.isEmpty()) {
            const QList<QByteArray> lines = gnome.split('\n');
            for (qsizetype i = 1; i < lines.size(); ++i)
                if (!lines[i].trimmed().isEmpty())
                    urls << QUrl::fromEncoded(lines[i].trimmed());
        }
        for (const QUrl &u : urls)
            if (u.isLocalFile())
                files << u.toLocalFile();
        return files;
    }

private:
    static QClipboard *clipboard()
    {
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    }
};

} // namespace

std::unique_ptr<ClipboardAccess> CreateSystemClipboard()
{
    return std::make_unique<SystemClipboard>();
}

} // namespace ov
