/*
 * Turns the texts passed with a preview command into settings, each found by a plain substring
 * search, so the order of the items does not matter.
 */
#include "preview/PreviewParams.h"

#include "foundation/Helper.h"

namespace ov {

TPreviewParams ParsePreviewParams(const QString &ctparams)
{
    TPreviewParams p;
    const QString hashTag = QStringLiteral("HashPs=");
    // The token runs from just after "HashPs=" to the next comma: "HashPs=ab12,CanPrint=True"
    // gives "ab12", while "HashPs=ab12" with no comma leaves it empty.
    const qsizetype at = ctparams.indexOf(hashTag);
    if (at >= 0) {
        const qsizetype from = at + hashTag.size();
        const qsizetype comma = ctparams.indexOf(QLatin1Char(','), from);
        // Only a token closed by a comma counts.
        if (comma >= 0)
            p.HashPs = ctparams.mid(from, comma - from);
    }
    p.DocReadonly = !ctparams.contains(QLatin1String("Readonly=False"));
    p.CanPrint = ctparams.contains(QLatin1String("CanPrint=True"));
    p.IsCheckVirtualPrint = !ctparams.contains(QLatin1String("CheckVirtualPrint=False"));
    // A writable document also allows the printer choice: "Readonly=False" alone gives a
    // SelectPrinter of true.
    p.SelectPrinter = ctparams.contains(QLatin1String("SelectPrinter=True")) || !p.DocReadonly;
    p.CtrlC = ctparams.contains(QLatin1String("CtrlC=True"));
    return p;
}

TPreviewCommand ParsePreviewCommand(const QString &commandText)
{
    TPreviewCommand c;
    bool ok = false;
    const qint64 key = GetTagValue(commandText, QStringLiteral("filekey")).toLongLong(&ok);
    // A missing or non-numeric key becomes 0, and a missing or non-numeric version becomes -1.
    c.FileKey = ok ? key : 0;
    const int ver = GetTagValue(commandText, QStringLiteral("filever")).toInt(&ok);
    c.FileVer = ok ? ver : -1;
    c.FileName = GetTagValue(commandText, QStringLiteral("filename"));
    c.CtParams = GetTagValue(commandText, QStringLiteral("ctparams"));
    return c;
}

} // namespace ov
