#include "platform/ClipboardAccess.h"

#include <QMimeData>
#include <QUrl>

namespace ov {

namespace {

CopiedFile entryOf(const QUrl &url)
{
    if (url.isLocalFile())
        return {url.toLocalFile(), true};
    // Kept, so that the user hears why it was not taken; a password in it is not shown.
    return {url.toDisplayString(QUrl::RemovePassword), false};
}

// One address a line; lines starting with "#" are comments (RFC 2483).
QList<QUrl> uriList(const QByteArray &bytes, bool firstLineIsVerb)
{
    QList<QUrl> urls;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = firstLineIsVerb ? 1 : 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (!line.isEmpty() && !line.startsWith('#'))
            urls << QUrl::fromEncoded(line);
    }
    return urls;
}

} // namespace

CopiedFiles CopiedFilesFromMime(const QMimeData &data)
{
    CopiedFiles result;
    QList<QUrl> urls;
    // GNOME-style file managers put "copy" or "cut" first, then one address per line.
    const QByteArray gnome = data.data(QStringLiteral("x-special/gnome-copied-files"));
    if (!gnome.isEmpty()) {
        result.cut = gnome.split('\n').value(0).trimmed() == "cut";
        urls = uriList(gnome, true);
    }
    if (urls.isEmpty())
        urls = uriList(data.data(QStringLiteral("text/uri-list")), false);
    if (data.data(QStringLiteral("application/x-kde-cutselection")).trimmed() == "1")
        result.cut = true;
    for (const QUrl &u : urls)
        if (u.isValid() && !u.isEmpty())
            result.files << entryOf(u);
    return result;
}

} // namespace ov
