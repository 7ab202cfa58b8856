/*
 * Registers the handler of the clipboard upload web command. Each command reads the destination
 * owner and folder from its text, shows the one shared upload window, and starts a run in it with
 * Uplad.
 */
#include "capture/ClipboardUploadCommand.h"

#include "capture/UploadDragFilesFrm.h"
#include "shell/WebCmd.h"
#include "shell/WebModule.h"
#include "uikit/UiKit.h"

#include <QPointer>
#include <memory>

namespace ov {

namespace {

// Decimal; 0 when missing or not a number.
qint64 numberOf(const QString &cmd, const QString &tag)
{
    bool ok = false;
    // toLongLong fails on an empty or non-numeric value, so a missing or bad tag gives 0 and never
    // a partial number.
    const qint64 v = GetTagValue(cmd, tag).toLongLong(&ok);
    return ok ? v : 0;
}

} // namespace

void RegisterClipboardUploadCommand(TWebModule &module, QWidget *owner, ClipboardAccess &clipboard,
                                    ShellPrompts *prompts)
{
    QPointer<QWidget> parent(owner);
    ShellPrompts *shown = prompts ? prompts : &StandardPrompts();
    // Made by the first command and kept; it goes with its owner.
    auto frm = std::make_shared<QPointer<TUploadDragFilesFrm>>();
    module.RegisterHandler(webcmd::ClipboardUpload,
                           [parent, &clipboard, shown, frm](const WebCommandArgs &args) -> WebCommandResult {
                               if (frm->isNull())
                                   *frm = new TUploadDragFilesFrm(parent.data(), clipboard, *shown);
                               TUploadDragFilesFrm *w = frm->data();
                               w->SetDestOwnerId(int(numberOf(args.cmd, QStringLiteral("ownerId"))));
                               w->SetDestFolderId(numberOf(args.cmd, QStringLiteral("folderId")));
                               // The window is shown and brought to the front before Uplad, so a
                               // repeated command brings back a hidden or buried window.
                               w->show();
                               w->raise();
                               w->activateWindow();
                               w->Uplad();
                               return {true, {}};
                           });
}

} // namespace ov
