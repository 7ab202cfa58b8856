/*
 * Runs two passes over the same text. A streaming pass comes first: it refuses documents that nest
 * too deep or are not well-formed, with the position of the fault. Only then is the DOM built, so
 * its recursive build never sees an over-deep tree. The attribute helpers read decimal numbers and
 * fall back to a default.
 */
#include "protocol/XmlDoc.h"

#include "foundation/Errors.h"

#include <QXmlStreamReader>

namespace ov {

namespace {

// Nesting beyond any real folder or group tree; deeper documents are refused before the DOM,
// whose building and freeing recurse, is made.
constexpr int kMaxXmlDepth = 256;

QString positionText(qint64 line, qint64 column)
{
    return QStringLiteral(" (line %1, column %2)").arg(line).arg(column);
}

} // namespace

QDomDocument LoadXmlDocument(const QString &text)
{
    QXmlStreamReader reader(text);
    // Counts open elements: each start adds one and each end takes one away. The 257th nested
    // level throws before the DOM exists.
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxXmlDepth)
            throw ConversionError(
                QStringLiteral("Invalid XML document: nested deeper than %1 levels").arg(kMaxXmlDepth) +
                positionText(reader.lineNumber(), reader.columnNumber()));
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    // The loop also ends on a malformed document, so this check turns the reader's error into
    // ConversionError with its line and column.
    if (reader.hasError())
        throw ConversionError(QStringLiteral("Invalid XML document: ") + reader.errorString() +
                              positionText(reader.lineNumber(), reader.columnNumber()));

    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    // A second check by the DOM parser itself, with its own message and position.
    if (!doc.setContent(text, &message, &line, &column))
        throw ConversionError(QStringLiteral("Invalid XML document: ") + message + positionText(line, column));
    return doc;
}

std::int64_t XmlAttrInt64(const QDomElement &e, const QString &name, std::int64_t def)
{
    bool ok = false;
    const qlonglong v = e.attribute(name).toLongLong(&ok, 10);
    // A missing attribute, text such as "12abc", or a value out of range all give def.
    return ok ? v : def;
}

int XmlAttrInt(const QDomElement &e, const QString &name, int def)
{
    bool ok = false;
    // Values outside int fail here too: "3000000000" gives def, though XmlAttrInt64 would accept
    // it.
    const int v = e.attribute(name).toInt(&ok, 10);
    return ok ? v : def;
}

} // namespace ov
