#pragma once
// Loading of the server's XML documents, shared by the document parsers.
#include <QDomDocument>
#include <QString>
#include <cstdint>

namespace ov {

// The parsed document; raises ConversionError naming the fault and its position when the text
// is not well-formed XML.
QDomDocument LoadXmlDocument(const QString &text);

// Decimal attribute values; def when absent or not a number.
std::int64_t XmlAttrInt64(const QDomElement &e, const QString &name, std::int64_t def);
int XmlAttrInt(const QDomElement &e, const QString &name, int def);

} // namespace ov
