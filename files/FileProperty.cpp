/*
 * Builds what the client needs for the server's file-property page: the page address, a script
 * that fills the page from a property text, and a script that has the page check itself.
 * ReadPropertyConfirm reads the two-element array that the confirm script returns.
 */
#include "files/FileProperty.h"

#include "foundation/ClientConfig.h"
#include "foundation/Helper.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace ov {

QString PropertyPageUrl(const TClientConfigX &config)
{
    return config.ServerUrl() + QStringLiteral("/getPrtHtm?opr=page");
}

QString FillPropertyScript(const QString &prtParams)
{
    QJsonArray pairs;
    // The ids come from the "proid" tag, split on ",", and each value from the tag named by its
    // id. For example, proid "3,7" gives [["3",v3],["7",v7]].
    for (const QString &id : SplitToStringArray(GetTagValue(prtParams, QStringLiteral("proid")), QLatin1Char(',')))
        pairs.append(QJsonArray{id, GetTagValue(prtParams, id)});
    // The compact JSON text becomes the argument of the script's function, so every value reaches
    // the page as a script string.
    const QString data = QString::fromUtf8(QJsonDocument(pairs).toJson(QJsonDocument::Compact));
    return QStringLiteral("(function(p){p.forEach(function(e){var id=e[0],v=e[1];"
                          "var f=document.getElementsByName('FilePrt'+id)[0];"
                          "if(f&&(f.type==='radio'||f.type==='checkbox'))v=v.split(',').join('*#*#');"
                          "var h=document.createElement('input');h.type='hidden';h.id='h_FilePrt'+id;h.value=v;"
                          "document.body.appendChild(h);});"
                          "fillProperty();return true;})(%1)")
        .arg(data);
}

QString ConfirmPropertyScript()
{
    // An element by its id, or else by its name.
    return QStringLiteral(
        "(function(){function el(n){return document.getElementById(n)||document.getElementsByName(n)[0];}"
        "try{checkFilePrt();}catch(e){return ['',''];}"
        "var k=el('isOK'),p=el('filePrt');return [k?String(k.value):'',p?String(p.value):''];})()");
}

PropertyConfirm ReadPropertyConfirm(const QVariant &answer)
{
    PropertyConfirm r;
    const QVariantList list = answer.toList();
    // Anything but a two-element list whose first element is "1" leaves ok false. That includes
    // the ['',''] the script returns when checkFilePrt() throws.
    if (list.size() != 2 || list[0].toString() != QLatin1String("1"))
        return r;
    r.ok = true;
    r.prtParams = list[1].toString();
    return r;
}

} // namespace ov
