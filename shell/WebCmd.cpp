#include "shell/WebCmd.h"

#include "foundation/Helper.h"
#include "platform/CodePage.h"

namespace ov {

QString WebCmdFileName(const QString &configFolder)
{
    return IncludeTrailingSeparator(configFolder) + QStringLiteral("WebCmd.txt");
}

bool WriteWebCmdFile(const QString &configFolder, const TWebCmd &cmd)
{
    const QString text = QStringLiteral("[Code]%1[/Code][Cmd]%2[/Cmd]").arg(cmd.Code).arg(cmd.Cmd);
    return SaveAnsiTextFile(WebCmdFileName(configFolder), ToAnsi(text));
}

} // namespace ov
