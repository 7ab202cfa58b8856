#include "shell/HandOver.h"

#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "platform/InstanceChannel.h"
#include "shell/WebCmd.h"

#include <QLoggingCategory>

namespace ov {

namespace {

Q_LOGGING_CATEGORY(lcHandOver, "ov.shell.entry", QtWarningMsg)

} // namespace

const QStringList &RunningClientClasses()
{
    static const QStringList classes = {QStringLiteral("TORVAClientFrm"), QStringLiteral("TBatchFileDealMainFrm2")};
    return classes;
}

QString FindRunningClient()
{
    return InstanceChannel::findWindow(RunningClientClasses());
}

StoredEntry StoreEntry(const ParsedEntry &entry, const ConfirmServerChange &confirm)
{
    StoredEntry r;
    TClientConfigX &config = ClientConfig();
    if (const auto server = ServerChangeToConfirm(config, entry)) {
        const EntryServer current{config.ServerHost(), config.ServerPort(), config.IsSSL()};
        if (!confirm || !confirm(current, *server)) {
            r.status = StoredEntry::Refused;
            return r;
        }
    }
    if (!ApplyEntrySettings(config, entry)) {
        // What the link sets could not be stored: its command does not run either.
        r.status = StoredEntry::SaveFailed;
        r.error = config.SaveError();
        return r;
    }
    // The new values (the language above all) count from here on.
    if (!entry.settings.isEmpty())
        RecreateClientConfig();
    if (entry.command.Code != webcmd::None) {
        r.commandWritten = WriteWebCmdFile(ClientConfig().ConfigPath(), entry.command);
        if (!r.commandWritten)
            qCWarning(lcHandOver) << "the command file could not be written";
    }
    return r;
}

bool HandOverTo(const QString &windowClass, const TWebCmd &command)
{
    QList<InstanceMessage> messages;
    if (command.Code != webcmd::None)
        messages << InstanceMessage{UM_WebCommand, command.Code, 0, command.Cmd.toUtf8()};
    // The window restores itself on the tray message and comes to the front on the next; both
    // are queued behind the command on the window's side, so no pause is needed between them.
    messages << InstanceMessage{UM_Tray, 0, kLeftButtonDown, {}} << InstanceMessage{UM_BringToFront, 0, 0, {}};
    const int taken = InstanceChannel::postMessages(windowClass, messages);
    if (taken < messages.size())
        qCWarning(lcHandOver) << "the running client took" << taken << "of" << messages.size() << "messages";
    // The command is what must not be lost; a window that did not come to the front is no failure.
    if (taken == 0)
        return false;
    qCInfo(lcHandOver) << "handed over to the running client";
    return true;
}

} // namespace ov
