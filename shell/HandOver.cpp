#include "shell/HandOver.h"

#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "platform/InstanceChannel.h"
#include "shell/WebCmd.h"

#include <QLoggingCategory>
#include <QThread>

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

bool HandOverTo(const QString &windowClass)
{
    if (!InstanceChannel::postMessage(windowClass, UM_Tray, 0, kLeftButtonDown))
        return false;
    // The window restores itself on the first message before it is brought to the front.
    QThread::msleep(100);
    const bool ok = InstanceChannel::postMessage(windowClass, UM_BringToFront, 0, 0);
    if (ok)
        qCInfo(lcHandOver) << "handed over to the running client";
    return ok;
}

} // namespace ov
