#include "editing/EditingCommands.h"

#include "editing/CheckoutRecords.h"
#include "editing/GetNewVerFrm.h"
#include "editing/HintFrmXe.h"
#include "editing/SetCheckOutPathFrm.h"
#include "editing/VersionControlFrm.h"
#include "foundation/ClientConfig.h"
#include "platform/ShellOpen.h"
#include "preview/OpenLocal.h"
#include "shell/ShellUi.h"
#include "shell/WebCmd.h"
#include "shell/WebModule.h"

#include <QPointer>

namespace ov {

THintFrmXe *RegisterEditingCommands(TWebModule &module, QWidget *owner, THS_Language language, ShellOpen &opener,
                                    ShellPrompts *prompts)
{
    ShellPrompts *shown = prompts ? prompts : &StandardPrompts();
    auto *monitor = new THintFrmXe(language, owner);
    QPointer<QWidget> parent(owner);
    QPointer<THintFrmXe> hint(monitor);
    ShellOpen *open = &opener;

    auto versionWindow = [parent, hint, language, shown, open](const WebCommandArgs &args) {
        auto *frm = new TVersionControlFrm(language, *shown, parent.data());
        frm->setAttribute(Qt::WA_DeleteOnClose);
        frm->PHintFrm = hint.data();
        // Only documents are opened: programs, scripts and launchers would run.
        frm->OpenFile = [open](const QString &path) {
            return OpenRefusalForFile(path) == TOpenRefusal::None && open->openFile(path);
        };
        frm->OpenFolder = [open](const QString &path) { return open->openFolder(path); };
        frm->Init(args.keys, args.names);
        return frm;
    };
    module.RegisterHandler(webcmd::CheckOut, [versionWindow, hint](const WebCommandArgs &args) -> WebCommandResult {
        TVersionControlFrm *frm = versionWindow(args);
        QObject::connect(frm, &TVersionControlFrm::runFinished, hint.data(), [hint] {
            if (hint)
                hint->ShowAtEnd();
        });
        frm->setModal(true);
        frm->show();
        frm->raise();
        return {true, {}};
    });
    auto runAtOnce = [versionWindow, hint](const WebCommandArgs &args, bool checkIn) -> WebCommandResult {
        if (hint)
            hint->ShowAtEnd();
        TVersionControlFrm *frm = versionWindow(args);
        if (checkIn)
            frm->BathCheckin();
        else
            frm->CancelCheckout();
        return {true, {}};
    };
    module.RegisterHandler(webcmd::UndoCheckOut,
                           [runAtOnce](const WebCommandArgs &args) { return runAtOnce(args, false); });
    module.RegisterHandler(webcmd::CheckIn, [runAtOnce](const WebCommandArgs &args) { return runAtOnce(args, true); });
    module.RegisterHandler(
        webcmd::CheckOutFolder, [parent, language, shown](const WebCommandArgs &args) -> WebCommandResult {
            bool ok = false;
            std::int64_t folderId = GetTagValue(args.cmd, QStringLiteral("folderId")).toLongLong(&ok, 10);
            if (!ok)
                folderId = 0;
            auto *frm = new TSetCheckOutPathFrm(language, *shown, parent.data());
            frm->setAttribute(Qt::WA_DeleteOnClose);
            frm->Init(ClientConfig().WorkRoot(), EditingDataFolder(), folderId);
            frm->setModal(true);
            frm->show();
            frm->raise();
            return {true, {}};
        });
    module.RegisterHandler(webcmd::NewerVersions,
                           [parent, hint, language, shown](const WebCommandArgs &args) -> WebCommandResult {
                               auto *frm = new TGetNewVerFrm(language, *shown, parent.data());
                               frm->setAttribute(Qt::WA_DeleteOnClose);
                               frm->PHintFrm = hint.data();
                               frm->Init(GetTagValue(args.cmd, QStringLiteral("ownerId")).toInt(),
                                         GetTagValue(args.cmd, QStringLiteral("folderId")).toLongLong());
                               frm->show();
                               frm->raise();
                               return {true, {}};
                           });
    return monitor;
}

} // namespace ov
