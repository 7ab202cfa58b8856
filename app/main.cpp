// ovclient: the desktop client. Its first argument is an "OvClient://" address or an option list
// (-r, -l, -s, -u, -p); a web command goes to the command file, and a client already running
// is handed the command and told to show itself.
#include "batch/AddTask.h"
#include "batch/BatchController.h"
#include "batch/BatchFileDealMain.h"
#include "capture/ClipboardUploadCommand.h"
#include "capture/ScanCommand.h"
#include "desktop/BatchNotices.h"
#include "desktop/ClientNotices.h"
#include "editing/EditingCommands.h"
#include "editing/EditorGuideFrm.h"
#include "editing/FileWindowEditing.h"
#include "editing/ShowEditInfoFrm.h"
#include "files/BatchDownloadFrm.h"
#include "files/FileMagFrm.h"
#include "files/SetFilePropertyFrm.h"
#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "mail/SmtpTestCommand.h"
#include "platform/ClipboardAccess.h"
#include "platform/InstanceChannel.h"
#include "platform/Notifier.h"
#include "platform/SecretStore.h"
#include "platform/ShellOpen.h"
#include "platform/UrlSchemeRegistry.h"
#include "platform/WebView.h"
#include "preview/OpenCommand.h"
#include "preview/PreviewCommandFrm.h"
#include "shell/HandOver.h"
#include "shell/HintFrm2.h"
#include "shell/Language.h"
#include "shell/ORVAClientFrm.h"
#include "shell/ProgramEntry.h"
#include "uikit/UiKit.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMessageBox>
#include <cstdio>

namespace {

Q_LOGGING_CATEGORY(lcEntry, "ov.shell.entry", QtWarningMsg)

// A link that would move an already configured client to another server asks first.
bool confirmServerChange(const ov::EntryServer &current, const ov::EntryServer &server)
{
    const ov::THS_Language language = ov::ClientConfig().SysLanguage();
    const QString text =
        ov::Tr({"此链接要把客户端的服务器从 %1 改为 %2。\n是否接受新的服务器地址？",
                "This link would move the client from the server %1 to %2.\nAccept the new server address?"},
               language);
    QMessageBox box(QMessageBox::Warning, ov::Tr({"提示", "Hint"}, language),
                    text.arg(ov::EntryServerText(current), ov::EntryServerText(server)),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    qCInfo(lcEntry) << "server change asked";
    return box.exec() == QMessageBox::Yes;
}

void useQtTranslation(ov::THS_Language language)
{
    QString why;
    if (!ov::UseQtTranslation(language, &why))
        qCWarning(lcEntry) << "Qt's own texts stay English:" << why;
}

int registerScheme(int argc, char **argv, const ov::ParsedEntry &entry)
{
    QCoreApplication app(argc, argv);
    ov::TClientConfigX &config = ov::ClientConfig();
    if (const auto server = ov::ServerChangeToConfirm(config, entry)) {
        std::fprintf(stderr, "%s\n", qPrintable(ov::ServerChangeNotStoredText(*server, config.SysLanguage())));
    } else if (!ov::ApplyEntrySettings(config, entry)) {
        std::fprintf(stderr, "%s\n", qPrintable(config.SaveError()));
    } else if (!entry.settings.isEmpty()) {
        ov::RecreateClientConfig(); // a "-l" before "-r" chooses the language of the report
    }
    const ov::SchemeRegistration r = ov::UrlSchemeRegistry::registerHandler(QCoreApplication::applicationFilePath());
    const QString report = ov::RegistrationReport(r, ov::ClientConfig().SysLanguage());
    std::fprintf(r.ok ? stdout : stderr, "%s\n", qPrintable(report));
    return r.ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Only the first argument counts; read it before the application object takes its options.
    const bool haveArgument = argc > 1;
    const QString argument = haveArgument ? QString::fromLocal8Bit(argv[1]) : QString();
    if (argument == QLatin1String("--version")) { // before the instance lock: answers beside a running client
        std::printf("ovclient (%s) %s\n", ov::ProductName().en, qPrintable(ov::ProductVersion()));
        return 0;
    }
    const ov::ParsedEntry entry = haveArgument ? ov::ParseEntryArgument(argument) : ov::ParsedEntry{};

    ov::InstanceMutex mutex(QStringLiteral("OnlyInstanceForOvClient"));
    if (!mutex.create())
        return 1;

    if (entry.registerScheme)
        return registerScheme(argc, argv, entry);

    // The embedded browser shares its drawing contexts with the windows.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ovclient"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Every window of the client carries its icon, the first question included.
    QApplication::setWindowIcon(ov::ProgramIcon());
    useQtTranslation(ov::ClientConfig().SysLanguage());

    if (haveArgument) {
        const ov::StoredEntry stored = ov::StoreEntry(entry, confirmServerChange);
        if (stored.status == ov::StoredEntry::Refused)
            return 0; // nothing stored, no command
        if (stored.status == ov::StoredEntry::SaveFailed) {
            QMessageBox::warning(nullptr, ov::Tr({"提示", "Hint"}, ov::ClientConfig().SysLanguage()), stored.error);
            return 1;
        }
        // A "-l" in the link changed the language.
        useQtTranslation(ov::ClientConfig().SysLanguage());
        // What the link set is stored; what could not be read is said, not dropped silently.
        const QString problem = ov::EntryProblemText(entry, ov::ClientConfig().SysLanguage());
        if (!problem.isEmpty()) {
            qCWarning(lcEntry).noquote() << problem;
            QMessageBox box(QMessageBox::Warning, ov::Tr({"提示", "Hint"}, ov::ClientConfig().SysLanguage()), problem,
                            QMessageBox::Ok);
            box.setTextInteractionFlags(Qt::TextSelectableByMouse);
            box.exec();
        }
    }

    // A running client takes the command; this start ends.
    const QString running = ov::FindRunningClient();
    if (!running.isEmpty()) {
        if (ov::HandOverTo(running, entry.command))
            return 0;
        // The command file stays: the client's next start runs it.
        std::fprintf(stderr, "ovclient: the running client did not take the command\n");
        return 1;
    }

    const auto secrets = ov::CreateSystemSecretStore();
    const auto shellOpen = ov::CreateSystemShellOpen();
    const auto clipboard = ov::CreateSystemClipboard();
    const auto webView = ov::CreateSystemWebView(*shellOpen);
    ov::ShellServices services;
    services.secrets = secrets.get();
    services.shellOpen = shellOpen.get();
    services.clipboard = clipboard.get();
    services.webView = webView.get();
    services.newWebView = [&shellOpen] { return ov::CreateEmbeddedWebView(*shellOpen); };
    services.programPath = QCoreApplication::applicationFilePath();

    // Declared before the windows, so it goes after them: batch workers they let go while still
    // ending store their records before the program ends.
    struct WaitForBatchWorkers {
        ~WaitForBatchWorkers() { ov::BatchController::waitForEndingWorkers(QDeadlineTimer(10000)); }
    } waitForBatchWorkers;
    ov::TORVAClientFrm window(ov::ClientConfig(), services);
    // The work area owns it from here.
    auto *files = new ov::TFileMagFrm(ov::ClientConfig(), services);
    window.SetFileManagementWindow(files);
    files->SetOnWebCommand(
        [&window](const QString &commandText) { window.HandOverCommand(ov::ParseWebCmdText(commandText)); });
    ov::RegisterSmtpTestCommand(window.WebModule(), &window, ov::ClientConfig().SysLanguage());
    ov::TPreviewCommandServices previews;
    previews.shell = shellOpen.get();
    previews.opener =
        ov::RegisterOpenCommand(window.WebModule(), *shellOpen, ov::ClientConfig().SysLanguage(), &window);
    ov::RegisterPreviewCommand(window.WebModule(), window.PreviewHint(), previews);
    ov::RegisterClipboardUploadCommand(window.WebModule(), &window, *clipboard);
    ov::RegisterScanCommand(window.WebModule(), &window);
    const ov::THS_Language language = ov::ClientConfig().SysLanguage();
    ov::THintFrmXe *commandMonitor = ov::RegisterEditingCommands(window.WebModule(), &window, language, *shellOpen);
    // The file window's check-out, check-in and comparison report to a monitor of their own.
    ov::ConnectFileWindowEditing(*files, &window, language, *shellOpen);
    // Documents edited in their local application, handed over through the clipboard: made at
    // the start, kept for the session.
    auto *edits = new ov::TShowEditInfoFrm(language, &window);
    edits->setWindowFlag(Qt::Window);
    window.SetEditHandoverReceiver([edits, &window, language](const QString &request) {
        edits->SetMainfrmVisible(window.VisibleBeforeEditHandover());
        if (!edits->isVisible())
            ov::CentreOnOwner(edits);
        edits->show();
        edits->EditFile(request);
        edits->raise();
        edits->activateWindow();
        if (ov::ClientConfig().DisplayEditGuide()) {
            auto *guide = new ov::TEditorGuideFrm(language, &window);
            guide->setAttribute(Qt::WA_DeleteOnClose);
            guide->open();
        }
    });
    QObject::connect(edits, &ov::TShowEditInfoFrm::Notice, &window, [](const QString &text, bool success) {
        if (ov::THintFrm2 *hint = ov::HintFrm2())
            success ? hint->SetHintStr(text) : hint->SetErrorStr(text);
    });
    QObject::connect(edits, &ov::TShowEditInfoFrm::QuitRequested, &window, &ov::TORVAClientFrm::QuitUnlessBusy);
    // The batch window lives in the work area (the main window owns it); the web application's
    // batch tasks reach it through the clipboard and end in its editor.
    auto *batch = new ov::TBatchFileDealMainFrm(services, window.WorkArea());
    window.SetBatchWindow(batch, [batch] { return batch->UnOverTaskNum() > 0; });
    window.SetBatchHandoverReceiver([batch](const QString &request) { batch->AppendTask(request); });
    // The file window's bulk upload and download go through the batch window's task editor.
    files->SetOnBatchFileDeal([batch](QObject *, const ov::TBatchTransport &task) {
        batch->show();
        batch->raise();
        batch->AppendTask(task);
    });
    // The editor's file properties are the server's property page, in the embedded browser.
    ov::TTaskAddFrm::SetPropertyEditor([&services, language](QWidget *parent, const QString &url,
                                                             const QString &current,
                                                             std::function<void(std::optional<QString>)> done) {
        auto *page = new ov::TTSetFilePropertyFrm(language, services.newWebView(), parent);
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->FUrl = url;
        page->LoadParam = true;
        page->PrtParams = current;
        QObject::connect(page, &QDialog::finished, page, [page, done](int result) {
            done(result == QDialog::Accepted ? std::optional<QString>(page->PrtParams) : std::nullopt);
        });
        page->open();
    });
    window.AddWorkProbe([files] { return files->RunningWork(); });
    window.AddWorkProbe([batch] {
        const int n = batch->UnOverTaskNum();
        return n > 0 ? QStringList{ov::Tr({"批量任务：%1 个未完成", "Batch tasks: %1 unfinished"},
                                          ov::ClientConfig().SysLanguage())
                                       .arg(n)}
                     : QStringList{};
    });
    // Desktop notifications of work that ends while its window is not in front; a click brings
    // that window.
    ov::Notifier notifier(ov::Tr(ov::ProductName(), language));
    const auto inFront = [](const QWidget *w) { return w->isVisible() && !w->isMinimized() && w->isActiveWindow(); };
    ov::BatchNotices batchNotices(batch->Controller(), notifier, language, [batch, inFront] { return inFront(batch); });
    QObject::connect(edits, &ov::TShowEditInfoFrm::Notice, &notifier,
                     [&notifier, edits, inFront, language](const QString &text, bool success) {
                         if (!inFront(edits))
                             notifier.send(ov::EditCheckInNotice(text, success, language));
                     });
    QObject::connect(&window, &ov::TORVAClientFrm::ServerMessageShown, &notifier, [&notifier, language](bool hidden) {
        if (hidden)
            notifier.send(ov::ServerMessageNotice(language));
    });
    QObject::connect(&notifier, &ov::Notifier::activated, &window, [&window, batch, edits](const QString &key) {
        QWidget *target = key == QLatin1String(ov::kEditNoticeAction) ? static_cast<QWidget *>(edits) : nullptr;
        if (key == QLatin1String(ov::kBatchNoticeAction))
            target = batch;
        if (target != edits)
            window.RestoreWindow();
        if (target) {
            target->show();
            target->raise();
            target->activateWindow();
        }
    });
    // Command 25's lines go to the web commands' status monitor.
    const auto transferLog = ov::MonitorTransferLog(commandMonitor);
    ov::RegisterBatchDownloadCommand(window.WebModule(), &window, ov::ClientConfig(), services, *transferLog);
    // What this start (or one whose hand-over failed) left in the command file, before any second
    // start can hand a command over.
    window.TakeCommandFile();
    ov::InstanceChannel channel;
    if (!channel.listen(ov::TORVAClientFrm::WindowClassName()))
        qCWarning(lcEntry) << "a second start cannot reach this window:" << channel.errorString();
    QObject::connect(&channel, &ov::InstanceChannel::messageReceived, &window,
                     [&window](int message, qint64 wParam, qint64 lParam, const QByteArray &payload) {
                         qCInfo(lcEntry) << "message" << message << wParam << lParam;
                         if (message == ov::UM_WebCommand)
                             window.HandOverCommand(ov::TWebCmd{int(wParam), QString::fromUtf8(payload)});
                         else
                             ov::PostClientMessage(&window, message, wParam, lParam);
                     });
    window.show();
    return app.exec();
}
