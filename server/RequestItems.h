#pragma once
// Reading the items of a request text: numbers and Booleans as the client writes them.
#include "foundation/Helper.h"

#include <QString>
#include <QStringList>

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

// The request without the named items, read item by item from its start: a text inside one of
// them (a folder name holding "[SC]", or a whole item) is never taken for an item of the
// request. From the first place that is not an item on, the text is kept as it is.
inline QString WithoutItems(const QString &text, const QStringList &names)
{
    QString out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype start = pos;
        while (pos < text.size() && text[pos].unicode() <= 0x20)
            ++pos;
        out += text.mid(start, pos - start);
        if (pos >= text.size())
            break;
        const qsizetype close = text[pos] == QLatin1Char('[') ? text.indexOf(QLatin1Char(']'), pos) : -1;
        const QString name = close < 0 ? QString() : text.mid(pos + 1, close - pos - 1);
        const QString endTag = QStringLiteral("[/") + name + QLatin1Char(']');
        const qsizetype end =
            name.isEmpty() || name.startsWith(QLatin1Char('/')) ? -1 : text.indexOf(endTag, close, Qt::CaseInsensitive);
        if (end < 0) {
            out += text.mid(pos);
            break;
        }
        const qsizetype next = end + endTag.size();
        if (!names.contains(name, Qt::CaseInsensitive))
            out += text.mid(pos, next - pos);
        pos = next;
    }
    return out;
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
