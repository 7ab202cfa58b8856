#pragma once
// Reading the items of a request text: numbers and Booleans as the client writes them.
#include "foundation/Helper.h"

#include <QString>

namespace ov {

// The item as a decimal number, 0 when missing or not a number.
inline qint64 tagInt(const QString &text, const QString &tag)
{
    bool ok = false;
    const qint64 v = GetTagValue(text, tag).toLongLong(&ok);
    return ok ? v : 0;
}

// "True" in any case, or a non-zero number (the task store writes -1); def when missing.
inline bool tagBool(const QString &text, const QString &tag, bool def = false)
{
    const QString v = GetTagValue(text, tag);
    if (v.isEmpty())
        return def;
    if (v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok && n != 0;
}

// The language a request asks for (its "language" item), else the server's setting.
inline THS_Language requestLanguage(const QString &text, const QString &serverSetting)
{
    const qint64 v = tagInt(text, QStringLiteral("language"));
    if (v == HSL_CN || v == HSL_ENG)
        return THS_Language(v);
    return serverSetting == QLatin1String("2") ? HSL_CN : HSL_ENG;
}

} // namespace ov
