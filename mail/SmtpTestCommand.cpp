/*
 * Registers a web-command handler that reads the command's params tag and opens a modal mail test
 * window prefilled with it, then returns at once without waiting for the test. The window deletes
 * itself. If a test passed, a notice in the registered language is shown over the window when it
 * signals closing. The notice uses the given prompts, or the standard ones when none are given.
 */
#include "mail/SmtpTestCommand.h"

#include "foundation/Texts.h"
#include "mail/SmtpMailTest.h"
#include "shell/WebModule.h"
#include "uikit/UiKit.h"

#include <QPointer>

namespace ov {

namespace {

constexpr BiText kPassed{"测试通过，请返回页面保存设置并重启文档服务！",
                         "test is passed, please return to save the settings and restart the service!"};
constexpr BiText kPassedCaption{"提示", "Notice"};

} // namespace

void RegisterSmtpTestCommand(TWebModule &module, QWidget *owner, THS_Language language, ShellPrompts *prompts)
{
    // A QPointer, because the handler can run after owner is destroyed; the window then gets a
    // null parent instead of a dangling one.
    QPointer<QWidget> parent(owner);
    ShellPrompts *shown = prompts ? prompts : &StandardPrompts();
    module.RegisterHandler(23, [parent, language, shown](const WebCommandArgs &args) -> WebCommandResult {
        const QString params = GetTagValue(args.cmd, QStringLiteral("params"));
        // A missing or empty params tag fails the command with the parameter error, and no window
        // opens.
        if (params.isEmpty())
            return {false, TWebModule::ParameterError()};
        auto *frm = new TSmtpTestFrm(parent.data(), shown);
        frm->setObjectName(QStringLiteral("SmtpTestFrm"));
        frm->setAttribute(Qt::WA_DeleteOnClose);
        frm->SetLanguage(language);
        frm->ParamInti(params);
        // Over the window while it is still shown, then the window goes.
        QObject::connect(frm, &TSmtpTestFrm::closing, frm, [frm, language, shown] {
            // The notice is parented to the window, which is still on screen at closing; a failed
            // or untried test shows nothing.
            if (frm->IsOkay())
                shown->show(frm, ShellPrompts::Information, Tr(kPassedCaption, language), Tr(kPassed, language));
        });
        // Together with WA_DeleteOnClose, this makes sure the window is freed whether it ends
        // through done() or by being closed.
        QObject::connect(frm, &QDialog::finished, frm, &QObject::deleteLater);
        frm->setModal(true);
        frm->show();
        frm->raise();
        frm->activateWindow();
        // Success only means the window was shown; the outcome of the mail test never reaches the
        // command's result.
        return {true, {}};
    });
}

} // namespace ov
