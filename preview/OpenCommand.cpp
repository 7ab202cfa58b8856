/*
 * Queues open commands and runs at most one download at a time off the user-interface thread, then
 * hands each downloaded copy to the desktop's application. Run checks a command at once with
 * PrepareOpen, queues it with its local path, and starts it when nothing runs. startNext sets
 * FRunning and runs FetchForOpen in a worker with a fresh server client sharing FCancel. The
 * watcher's finished signal brings the result back to this object's thread in done, which opens
 * the file, reports, clears FRunning and starts the next command.
 */
#include "preview/OpenCommand.h"

#include "foundation/Texts.h"
#include "platform/CancelToken.h"
#include "platform/ShellOpen.h"
#include "preview/OpenLocal.h"
#include "preview/PreviewTexts.h"
#include "protocol/RobotTcpClient.h"
#include "shell/WebModule.h"

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace ov {

namespace {

Q_LOGGING_CATEGORY(lcOpen, "ov.preview.open")

// The open command's server client waits this long for each answer.
constexpr int kOpenReadTimeoutMs = 12000;

struct Fetched {
    QString localFile;
    QString error;
};

} // namespace

TOpenCommand::TOpenCommand(TWebModule &module, ShellOpen &shell, THS_Language language, QObject *parent)
    : QObject(parent), FModule(module), FShell(shell), FHS_Language(language), FCancel(CancelToken::Create())
{
}

TOpenCommand::~TOpenCommand()
{
    // The token is shared with the running download's client. The watcher is a child of this
    // object and is destroyed with it, so done does not run afterwards.
    FCancel->cancel();
}

WebCommandResult TOpenCommand::Run(const WebCommandArgs &args)
{
    return Run(ParsePreviewCommand(args.cmd));
}

WebCommandResult TOpenCommand::Run(const TPreviewCommand &command)
{
    QString localFile, error;
    // A command refused here (zero file key, program name, bad local name) is answered at once and
    // never queued.
    if (!PrepareOpen(command, GetTempFolder(), localFile, error, FHS_Language)) {
        qCInfo(lcOpen) << "open refused before the download";
        return {false, error};
    }
    FPending.emplace_back(command, localFile);
    // While a download runs, the command only waits in FPending; done starts it later.
    if (!FRunning)
        startNext();
    return {true, {}};
}

void TOpenCommand::startNext()
{
    if (FPending.empty())
        return;
    // The pair is copied out before pop_front destroys the queue element.
    auto [command, localFile] = FPending.front();
    FPending.pop_front();
    FRunning = true;
    // A new client for each command, each answer awaited up to kOpenReadTimeoutMs.
    std::shared_ptr<TRobotTcpClient> client = TRobotTcpClient::FromConfig(kOpenReadTimeoutMs);
    client->Cancel = FCancel;
    // The worker captures copies only (client, command, path, language), never this.
    const THS_Language language = FHS_Language;
    auto *watcher = new QFutureWatcher<Fetched>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const Fetched r = watcher->result();
        watcher->deleteLater();
        done(r.localFile, r.error);
    });
    watcher->setFuture(QtConcurrent::run([client, command, localFile, language]() -> Fetched {
        QString error;
        // An exception from the fetch becomes the error text, so the watcher always gets a Fetched
        // result.
        try {
            if (!FetchForOpen(*client, command, localFile, error, language))
                return {{}, error};
        } catch (const std::exception &e) {
            return {{}, QString::fromUtf8(e.what())};
        }
        return {localFile, {}};
    }));
}

void TOpenCommand::done(const QString &localFile, const QString &fetchError)
{
    QString error = fetchError;
    // The file is handed to the application only when the fetch reported no error.
    if (error.isEmpty() && !FShell.openFile(localFile))
        error = Tr(previewtext::OpenFailed, FHS_Language);
    FRunning = false;
    if (!error.isEmpty())
        FModule.ShowCommandMessage(error);
    qCInfo(lcOpen) << "open" << (error.isEmpty() ? "handed to the application" : "failed");
    Q_EMIT finished(error.isEmpty() ? localFile : QString(), error);
    // Called after FRunning is cleared, so the next queued command starts; with an empty queue
    // nothing happens.
    startNext();
}

TOpenCommand *RegisterOpenCommand(TWebModule &module, ShellOpen &shell, THS_Language language, QObject *owner)
{
    auto *made = new TOpenCommand(module, shell, language, owner);
    // The handler can outlive the command object; the QPointer makes it answer "not available"
    // once the object is gone.
    QPointer<TOpenCommand> command(made);
    module.RegisterHandler(webcmd::OpenLocally, [command, &module](const WebCommandArgs &args) -> WebCommandResult {
        if (!command)
            return {false, module.NotAvailableText(args.code)};
        return command->Run(args);
    });
    return made;
}

} // namespace ov
