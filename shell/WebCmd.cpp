#include "shell/WebCmd.h"

#include "foundation/Helper.h"
#include "platform/CodePage.h"

namespace ov {

QString WebCmdFileName(const QString &configFolder)
{
    return IncludeTrailingSeparator(configFolder) + QStringLiteral("WebCmd.txt");
}

namespace {

QString webCmdText(const TWebCmd &cmd)
{
    return QStringLiteral("[Code]%1[/Code][Cmd]%2[/Cmd]").arg(cmd.Code).arg(cmd.Cmd);
}

} // namespace

bool WriteWebCmdFile(const QString &configFolder, const TWebCmd &cmd)
{
    return SaveAnsiTextFile(WebCmdFileName(configFolder), ToAnsi(webCmdText(cmd)));
}

TWebCmd ParseWebCmdText(const QString &text)
{
    TWebCmd cmd;
    // The whole number: a code the dispatcher does not know is reported, never run as another.
    bool isNumber = false;
    cmd.Code = GetTagValue(text, QStringLiteral("Code")).trimmed().toInt(&isNumber, 10);
    if (!isNumber)
        cmd.Code = webcmd::None;
    cmd.Cmd = GetTagValue(text, QStringLiteral("Cmd"));
    return cmd;
}

bool WebCmdFileHolds(const QString &fileText, const TWebCmd &cmd)
{
    // The file went through the code page: compare with what writing this command there leaves.
    return ParseWebCmdText(fileText) == ParseWebCmdText(FromAnsi(ToAnsi(webCmdText(cmd))));
}

} // namespace ov
