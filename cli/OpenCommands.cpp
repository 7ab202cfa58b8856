/*
 * Runs "ovc open". It validates one FILE argument (a key or a server path) and an optional
 * --version, resolves the file to a key once logged in, and asks the server for the file's name.
 * PrepareOpen and FetchForOpen then put the local copy in the temporary folder, and the desktop
 * shell opens it unless --no-open is given. NetworkError goes to FailNetwork and other OvError to
 * Fail.
 */
#include "cli/OpenCommands.h"

#include "cli/Args.h"
#include "cli/CliCommon.h"
#include "foundation/ClientConfig.h"
#include "foundation/Errors.h"
#include "foundation/Texts.h"
#include "platform/ShellOpen.h"
#include "preview/OpenLocal.h"
#include "preview/PreviewTexts.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RobotTcpClient.h"

namespace ov::cli {

namespace {

// The open command's server client waits this long for each answer.
constexpr int kOpenReadTimeoutMs = 12000;

} // namespace

int RunOpen(const QStringList &argv)
{
    const Args a(argv, {QStringLiteral("version")}, {QStringLiteral("no-open")});
    if (!a.ok())
        return Usage(a.error(), QStringLiteral("ovc help open"));
    TPreviewCommand command;
    // FileKey starts at -1 so that a path argument passes the check below. Only a numeric "0"
    // gives 0 and is refused. Example: "0" gives usage, "Demo/Docs/a.txt" stays -1, and ResolveKey
    // later sets the real key for both forms.
    bool ok = a.positionals().size() == 1 && !a.positionals()[0].isEmpty();
    command.FileKey = -1;
    if (ok && IsId(a.positionals()[0]))
        command.FileKey = a.positionals()[0].toLongLong(&ok, 10);
    if (!ok || command.FileKey == 0)
        return Usage(QStringLiteral("open needs a file KEY (number) or PATH"), QStringLiteral("ovc help open"));
    // FileVer is set only when --version is given; 0 is accepted.
    if (a.has(QStringLiteral("version"))) {
        command.FileVer = a.value(QStringLiteral("version")).toInt(&ok, 10);
        if (!ok || command.FileVer < 0)
            return Usage(QStringLiteral("--version needs a version number (0 or more)"),
                         QStringLiteral("ovc help open"));
    }
    // Usage errors are reported before the login check, so they need no session.
    if (!LoggedIn())
        return NeedLogin();
    std::int64_t key = 0;
    if (const int rc = ResolveKey(a.positionals()[0], key))
        return rc;
    command.FileKey = key;
    const THS_Language language = ClientConfig().SysLanguage();
    try {
        // Every answer of this client may take up to kOpenReadTimeoutMs (12 s).
        auto client = TRobotTcpClient::FromConfig(kOpenReadTimeoutMs);
        // The local copy is named as the server names the file.
        if (client->GetFileName(command.FileName, command.FileKey) != answer::Found)
            return Fail(command.FileName.isEmpty() ? client->GetLastError() : command.FileName);
        QString localFile, error;
        // Short-circuit: FetchForOpen runs only after PrepareOpen succeeded, and either one leaves
        // its reason in error.
        if (!PrepareOpen(command, GetTempFolder(), localFile, error, language) ||
            !FetchForOpen(*client, command, localFile, error, language))
            return Fail(error);
        if (a.has(QStringLiteral("no-open"))) {
            Out() << "downloaded\t" << TerminalText(localFile) << Qt::endl;
            return 0;
        }
        if (!CreateSystemShellOpen()->openFile(localFile))
            return Fail(Tr(previewtext::OpenFailed, language));
        Out() << "opened\t" << TerminalText(localFile) << Qt::endl;
        return 0;
    } catch (const NetworkError &e) {
        return FailNetwork(e.text());
    } catch (const OvError &e) {
        return Fail(e.text());
    }
}

} // namespace ov::cli
