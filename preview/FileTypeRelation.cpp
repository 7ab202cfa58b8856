#include "preview/FileTypeRelation.h"

#include "foundation/Helper.h"

#include <QFileInfo>
#include <exception>

namespace ov {

TFileTypeRelation::TFileTypeRelation() : FFileName(GetConfigFolder() + QStringLiteral("FileTypeRelation.txt")) {}

TFileTypeRelation::TFileTypeRelation(const QString &fileName) : FFileName(fileName) {}

bool TFileTypeRelation::IsStorableExt(const QString &ext)
{
    if (ext.isEmpty())
        return false;
    // An extension comes from a server file name: one that could close or open an item of its
    // own would let a later lookup read what it planted.
    for (QChar c : ext)
        if (c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('/') || c.unicode() < 0x20 ||
            c.unicode() == 0x7F)
            return false;
    return true;
}

int TFileTypeRelation::Lookup(const QString &ext) const
{
    if (!IsStorableExt(ext) || !QFileInfo::exists(FFileName))
        return 0;
    QString text;
    try {
        text = LoadTextFile(FFileName);
    } catch (const std::exception &) {
        return 0;
    }
    bool ok = false;
    const int style = GetTagValue(text, ext).toInt(&ok);
    return ok && style >= 1 && style <= 4 ? style : 0;
}

bool TFileTypeRelation::Append(const QString &ext, int style)
{
    if (!IsStorableExt(ext))
        return false;
    QString text;
    if (QFileInfo::exists(FFileName)) {
        try {
            text = LoadTextFile(FFileName);
        } catch (const std::exception &) {
            // Writing now would lose the choices it holds.
            return false;
        }
    }
    text += QLatin1Char('[') + ext + QLatin1Char(']') + QString::number(style) + QStringLiteral("[/") + ext +
            QStringLiteral("]\r\n");
    return ForceFileFolder(FFileName) && SaveTextFile(FFileName, text);
}

} // namespace ov
