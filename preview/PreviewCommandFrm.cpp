/*
 * Registers the preview command handler and carries out its plans on the window thread. Each
 * command is parsed at once and planned on a worker through RunInBackground. When the plan comes
 * back, carryOut either opens a preview window or hands the file to the desktop or to the hint
 * window's message. If the user must pick a viewer, a selection dialog opens first and the plan is
 * made again with the dialog as the question. CommandState is shared by the handler, the worker
 * completions and the dialog callbacks, and owns whatever system services the caller left unset.
 */
#include "preview/PreviewCommandFrm.h"

#include "foundation/ClientConfig.h"
#include "platform/AppRegistry.h"
#include "platform/OfficeSuite.h"
#include "platform/Printers.h"
#include "platform/ShellOpen.h"
#include "platform/WebView.h"
#include "preview/AxEdSelectFrm.h"
#include "preview/FileTypeRelation.h"
#include "preview/MailPreviewFrm.h"
#include "preview/MhtPreviewFrm.h"
#include "preview/OpenCommand.h"
#include "preview/PdfPrinting.h"
#include "preview/PreviewCommand.h"
#include "preview/PreviewFolder.h"
#include "preview/PreviewFrmTexts.h"
#include "protocol/AccessToken.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/SSLHttp.h"
#include "shell/CommandWindowHost.h"
#include "shell/PreViewHint.h"
#include "shell/WebModule.h"
#include "uikit/UiKit.h"

#include <QLoggingCategory>
#include <QPointer>

namespace ov {

Q_LOGGING_CATEGORY(lcPreviewCommand, "ov.preview.command", QtWarningMsg)

namespace {

// Held through a shared_ptr captured by the handler and by every completion and dialog callback,
// so it lives as long as any of them.
struct CommandState {
    TWebModule *module = nullptr;
    QPointer<TPreViewHint> hint;
    TPreviewCommandServices services;
    std::shared_ptr<AppRegistry> ownRegistry; // held by the plans under way too
    QObject context;                          // where plans report; they are dropped with it
    // Raised before each background plan and lowered when its result arrives; the function
    // RegisterPreviewCommand returns reads it.
    int planning = 0;
    std::unique_ptr<PdfPrinting> ownPrinting;
    std::unique_ptr<Printers> ownPrinters;
    std::unique_ptr<ShellOpen> ownShell;
    std::unique_ptr<TOpenCommand> ownOpener; // made with the first file handed to the desktop

    // Built anew on each call, so viewer choices saved since the last call are read.
    TFileTypeRelation relations() const
    {
        return services.relationsFile.isEmpty() ? TFileTypeRelation() : TFileTypeRelation(services.relationsFile);
    }

    // With the hint window still alive, the text shows with the error image and the result is a
    // success. Once the window is gone, the text comes back in a failed result instead.
    WebCommandResult message(const QString &text) const
    {
        if (!hint)
            return {false, text};
        hint->ShowHint(text, 1);
        return {true, {}};
    }

    QString noViewer(const QString &ext, THS_Language language) const
    {
        return ext.isEmpty() ? Tr(previewfrmtext::NoViewerNoExt, language)
                             : Tr(previewfrmtext::NoViewer, language).arg(ext);
    }

    // Why the saved web page's viewer cannot start here; empty when it can. Starting it anyway
    // would end the whole program.
    static QString webViewerProblem(THS_Language language)
    {
        // Every enumerator returns inside the switch; the final return covers a value outside the
        // enumeration.
        switch (EmbeddedBrowserProblemHere()) {
        case EmbeddedBrowserProblem::None:
            return {};
        case EmbeddedBrowserProblem::NoWindows:
            return Tr(previewfrmtext::WebViewerCannotStart, language)
                .arg(Tr(previewfrmtext::WebViewerNoWindows, language));
        case EmbeddedBrowserProblem::HelperMissing:
            return Tr(previewfrmtext::WebViewerCannotStart, language)
                .arg(Tr(previewfrmtext::WebViewerNotInstalled, language));
        case EmbeddedBrowserProblem::Administrator:
            return Tr(previewfrmtext::WebViewerCannotStart, language)
                .arg(Tr(previewfrmtext::WebViewerAsRoot, language));
        }
        return {};
    }

    // No viewer of ours: the desktop's application where the rights allow what it allows (it
    // saves, copies and prints as it likes), else the web application's preview page on offer.
    WebCommandResult withoutViewer(const TPreviewCommand &command, const TPreviewPlan &plan, THS_Language language,
                                   const QString &why = {})
    {
        // All four must hold: a real key, a document that is not read-only, printing allowed, and
        // a desktop application registered for the file name. Otherwise the user is only told.
        if (command.FileKey != 0 && !plan.Params.DocReadonly && plan.Params.CanPrint &&
            !services.registry->localApplication(command.FileName).isEmpty()) {
            // The opener is made on first use and kept in ownOpener, so later commands reuse it.
            if (!services.opener) {
                ownOpener = std::make_unique<TOpenCommand>(*module, *services.shell, language);
                services.opener = ownOpener.get();
            }
            return services.opener->Run(command);
        }
        // A given reason replaces the default no-viewer text, which names the extension when there
        // is one.
        const WebCommandResult said = message(why.isEmpty() ? noViewer(plan.Type.Ext, language) : why);
        // Without a hint window or a file key there is nothing to attach the web offer to, so only
        // the message result returns.
        if (!hint || command.FileKey == 0)
            return said;
        TClientConfigX &config = ClientConfig();
        const QString url = WebUrl(config, QStringLiteral("/previewopen?st=c&extopr=core&filekey=%1&uid=%2&c=2")
                                               .arg(command.FileKey)
                                               .arg(MakeAccessToken(config.EncryptUserID())));
        // The offer line is appended below the text just shown rather than replacing it.
        hint->ShowHint(hint->Text() + QLatin1Char('\n') + Tr(previewfrmtext::WebPreviewOffer, language), 1);
        // A QPointer is captured so that a click arriving after the hint window is gone skips the
        // fallback message.
        QPointer<TPreViewHint> shown = hint;
        ShellOpen *shell = services.shell;
        hint->OfferAction(Tr(previewfrmtext::WebPreview, language), [shown, shell, url, language] {
            // Only a failed browser launch shows the fallback text, which carries the URL.
            if (!shell->openUrl(url) && shown)
                shown->ShowHint(NoBrowserText(language, url), 1);
        });
        return said;
    }

    WebCommandResult openPdfWindow(const TPreviewCommand &command, const TPreviewPlan &plan)
    {
        // The window is created here and passed to the module's window list in openWindow.
        auto *frm = new TPdfPreviewFrm(services.pdf);
        frm->setObjectName(QStringLiteral("PdfPreviewFrm"));
        frm->ApplyParams(plan.Params);
        frm->ApplyRights();
        return openWindow(frm, command, plan);
    }

    WebCommandResult openMailWindow(const TPreviewCommand &command, const TPreviewPlan &plan)
    {
        auto *frm = new TMailPreviewFrm(services.pdf);
        frm->setObjectName(QStringLiteral("MailPreviewFrm"));
        frm->ApplyParams(plan.Params);
        frm->ApplyRights();
        frm->Shell = services.shell;
        frm->Prompts = services.pdf.prompts;
        return openWindow(frm, command, plan);
    }

    WebCommandResult openWebArchiveWindow(const TPreviewCommand &command, const TPreviewPlan &plan,
                                          THS_Language language)
    {
        // Checked before any window exists, because starting the embedded browser where it cannot
        // run would end the program. The reason then becomes the message of withoutViewer, which
        // may still open the desktop application.
        if (const QString why = webViewerProblem(language); !why.isEmpty()) {
            qCWarning(lcPreviewCommand).noquote() << why;
            return withoutViewer(command, plan, language, why);
        }
        auto *frm = new TMhtPreviewFrm(services.pdf);
        frm->setObjectName(QStringLiteral("MhtPreviewFrm"));
        frm->ApplyParams(plan.Params);
        frm->ApplyRights();
        // Input is filtered only for read-only documents.
        frm->SetInputFilters(frm->FDocReadonly);
        return openWindow(frm, command, plan);
    }

    // The hint, client factory, title and placement are set before the window joins the module's
    // list and is shown. ShowHTML starts the download only after the window is visible, and
    // ResetClientSize comes last.
    WebCommandResult openWindow(TPreviewBaseFrm *frm, const TPreviewCommand &command, const TPreviewPlan &plan)
    {
        frm->PreViewHintFrm = hint.data();
        if (services.clientFactory)
            frm->ClientFactory = services.clientFactory;
        frm->setWindowTitle(command.FileName);
        frm->PlaceAtLastPreview();
        // When the module closes the window it calls CloseOleObject, which stops any running
        // download and deletes the copies.
        module->AddWindow(std::make_unique<WidgetCommandWindow>(frm, [frm] { frm->CloseOleObject(); }));
        frm->show();
        frm->raise();
        frm->activateWindow();
        frm->ShowHTML(plan.Type.Code, command.FileVer, command.FileKey);
        frm->ResetClientSize();
        return {true, {}};
    }

    WebCommandResult carryOut(const TPreviewCommand &command, const TPreviewPlan &plan, THS_Language language)
    {
        const QString &ext = plan.Type.Ext;
        qCInfo(lcPreviewCommand) << "preview of" << command.FileKey << "type" << ext << "action" << int(plan.Action)
                                 << "window" << int(plan.Window);
        // OwnPdfViewer is tested before Action, so it wins over both ByType windows and the
        // VS_NONE error.
        if (plan.OwnPdfViewer)
            return openPdfWindow(command, plan);
        switch (plan.Action) {
        case TPreviewAction::ShowError:
            // A zero key, or an error from a chosen viewer (for example the eDrawings version
            // text), shows the plan's text. Only VS_NONE with a real key falls through to
            // withoutViewer.
            if (command.FileKey == 0 || plan.Style != VS_NONE)
                return message(plan.ErrorText);
            return withoutViewer(command, plan, language);
        case TPreviewAction::ByType:
            switch (plan.Window) {
            case TPreviewWindowKind::None:
                // No window and no message, as the plan defines for None.
                return {true, {}};
            case TPreviewWindowKind::Mail:
                return openMailWindow(command, plan);
            case TPreviewWindowKind::WebArchive:
                return openWebArchiveWindow(command, plan, language);
            // Window kinds other than Mail and WebArchive get no window here and go the no-viewer
            // way.
            default:
                return withoutViewer(command, plan, language);
            }
        case TPreviewAction::AutoVue:
        case TPreviewAction::EDrawingsWindow:
        case TPreviewAction::ExternalViewer:
            // None of these three opens a window here; each takes the desktop-or-web route.
            return withoutViewer(command, plan, language);
        }
        // Reached only for a value outside the enumeration.
        return {true, {}};
    }
};

} // namespace

// Every unset service is replaced by a system one that CommandState owns, so later code can
// dereference the services without checks.
std::function<int()> RegisterPreviewCommand(TWebModule &module, TPreViewHint *hint, TPreviewCommandServices services)
{
    // Made now, at the program's start: what an earlier run left goes first.
    (void)PreviewFolder::Shared();
    auto state = std::make_shared<CommandState>();
    state->module = &module;
    state->hint = hint;
    state->services = std::move(services);
    if (!state->services.registry) {
        // The worker captures this shared_ptr too, so the registry stays alive while a plan runs
        // even if the state is gone.
        state->ownRegistry = std::shared_ptr<AppRegistry>(CreateSystemAppRegistry());
        state->services.registry = state->ownRegistry.get();
    }
    if (!state->services.pdf.printing) {
        state->ownPrinting = CreateSystemPdfPrinting();
        state->services.pdf.printing = state->ownPrinting.get();
    }
    if (!state->services.shell) {
        state->ownShell = CreateSystemShellOpen();
        state->services.shell = state->ownShell.get();
    }
    if (!state->services.pdf.printers) {
        state->ownPrinters = CreateSystemPrinters();
        state->services.pdf.printers = state->ownPrinters.get();
    }
    if (!state->services.pdf.office)
        state->services.pdf.office = &OfficeSuite::Shared();
    // Starting the office program takes seconds: after a login it starts in the background, so
    // that the first office preview of the session is as quick as the later ones.
    OfficeSuite *office = state->services.pdf.office;
    module.AddLoginHook([office] { office->startAhead(); });

    module.RegisterHandler(webcmd::Preview, [state](const WebCommandArgs &args) -> WebCommandResult {
        const THS_Language language = ClientConfig().SysLanguage();
        // The command is parsed on the window thread and copied into the worker, which reads
        // nothing from state.
        const TPreviewCommand command = ParsePreviewCommand(args.cmd);
        // The first pass notes whether the user must choose a viewer; it runs on a worker, as
        // the registrations are read by running programs, and the window's thread waits for
        // neither.
        struct Planned {
            TPreviewPlan plan;
            TDeferredViewerQuestion deferred;
        };
        const std::shared_ptr<const AppRegistry> ownRegistry = state->ownRegistry;
        const AppRegistry *registry = state->services.registry;
        const QString relationsFile = state->services.relationsFile;
        ++state->planning;
        RunInBackground(
            &state->context,
            [ownRegistry, registry, relationsFile, command, language] {
                Planned p;
                // The worker reads the relations file itself, because CommandState::relations must
                // not be called from it.
                TFileTypeRelation relations =
                    relationsFile.isEmpty() ? TFileTypeRelation() : TFileTypeRelation(relationsFile);
                // The deferred question records whether a choice is needed and what was offered,
                // instead of showing a dialog from the worker.
                p.plan = PlanPreview(command, *registry, relations, &p.deferred, language);
                return p;
            },
            [state, command, language](const Planned &p) {
                --state->planning;
                // Without a question, the plan is carried out at once, and a failure's message
                // goes to the hint window when it still exists.
                if (!p.deferred.Asked) {
                    const WebCommandResult r = state->carryOut(command, p.plan, language);
                    if (!r.success && state->hint)
                        state->hint->showCommandMessage(r.message);
                    return;
                }
                // The dialog deletes itself when closed, and it lists the viewers the worker
                // offered.
                auto *dialog = new TAxEdSelectFrm(language);
                dialog->setObjectName(QStringLiteral("AxEdSelectFrm"));
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->Offer(p.deferred.Offered);
                dialog->adjustSize();
                CentreOnOwner(dialog);
                // Closed without "Next", the preselected viewer serves.
                QObject::connect(dialog, &QDialog::finished, dialog, [state, dialog, command, language] {
                    TFileTypeRelation chosen = state->relations();
                    const TPreviewPlan answered =
                        PlanPreview(command, *state->services.registry, chosen, dialog, language);
                    const WebCommandResult r = state->carryOut(command, answered, language);
                    if (!r.success && state->hint)
                        state->hint->showCommandMessage(r.message);
                });
                // open() returns at once; the plan continues in the finished handler.
                dialog->open();
            });
        // The handler always reports success; what happens to the preview is reported later
        // through the hint window.
        return {true, {}};
    });
    return [state] { return state->planning; };
}

} // namespace ov
