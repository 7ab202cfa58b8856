#pragma once
// Building request texts: tagged items in the letter case the server expects.
#include <QString>
#include <cstdint>

namespace ov::request {

inline QString Item(const char *tag, const QString &value)
{
    const QLatin1String t(tag);
    return QLatin1Char('[') + t + QLatin1Char(']') + value + QStringLiteral("[/") + t + QLatin1Char(']');
}

inline QString Item(const char *tag, std::int64_t value)
{
    return Item(tag, QString::number(value));
}

inline QString BoolText(bool v)
{
    return v ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace ov::request
