#pragma once
// The file-property page of the server: where it is, how the client fills it from a property
// text, and how it reads the page's answer after the page checked it.
#include <QString>
#include <QVariant>

namespace ov {

class TClientConfigX;

QString PropertyPageUrl(const TClientConfigX &config);

// The script that adds one hidden input "h_FilePrt" + id per property of prtParams ("proid" lists
// the ids, each id's item holds its value; a value for radio buttons or check boxes has its ","
// written "*#*#") to the page's body and then runs the page's fillProperty(). The values travel
// as script strings, never as markup.
QString FillPropertyScript(const QString &prtParams);

// The script that runs the page's checkFilePrt() and answers the elements "isOK" and "filePrt".
QString ConfirmPropertyScript();
struct PropertyConfirm {
    bool ok = false;   // "isOK" is "1"
    QString prtParams; // "filePrt", when ok
};
PropertyConfirm ReadPropertyConfirm(const QVariant &answer);

} // namespace ov
