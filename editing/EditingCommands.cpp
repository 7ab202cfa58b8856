/*
 * Registers the editing subsystem's web command handlers on a TWebModule and builds the status
 * monitor they report to. Check-out, undo and check-in share one factory for version-control
 * windows: check-out shows its window modally, while undo and check-in start the run at once
 * without showing it. The folder check-out path and newer-version commands get windows parented to
 * owner. The text and office editors get top-level windows that are handed to the module through
 * EditCommandWindow, which lets the module ask whether an edit is still not uploaded. Handlers
 * reach owner and the monitor through QPointer, so either may already be gone when a command
 * arrives.
 */
#include "editing/EditingCommands.h"

#include "editing/CheckoutRecords.h"
#include "editing/EditUiTexts.h"
#include "editing/GetNewVerFrm.h"
#include "editing/HintFrmXe.h"
#include "editing/OfficeFileEditFrm.h"
#include "editing/SetCheckOutPathFrm.h"
#include "editing/TextFileEditFrm.h"
#include "editing/VersionControlFrm.h"
#include "foundation/ClientConfig.h"
#include "platform/ShellOpen.h"
#include "preview/OpenLocal.h"
#include "shell/WebCmd.h"
#include "shell/WebModule.h"
#include "uikit/UiKit.h"

#include <QPointer>

namespace ov {

namespace {

// An editor window as the dispatcher keeps it: an edit not yet uploaded is work that quitting
// would cut short.
class EditCommandWindow : public CommandWindow {
public:
    // Wraps an editor window for the module's window list. The QPointer turns null once
    // WA_DeleteOnClose has deleted the window, which is how alive() reports a closed editor.
    EditCommandWindow(TFileEditBaseFrm *window, THS_Language language) : m_window(window), m_language(language) {}
    // If the window is already gone, data() is null and deleting it does nothing. Otherwise the
    // still-open editor is deleted along with its wrapper.
    ~EditCommandWindow() override { delete m_window.data(); }
    bool alive() const override { return !m_window.isNull(); }
    QRect windowRect() const override { return m_window ? m_window->frameGeometry() : QRect(); }
    void closeDocument() override {}
    bool closesWithWindow() const override { return true; }
    QString runningWork() const override
    {
        // Returns empty when the window is gone or not editing. Only an open edit whose new
        // version is not yet uploaded is reported, and the text names its source file.
        return m_window && m_window->Editing() ? Tr(edituitext::EditRunning, m_language).arg(m_window->FSourceFileName)
                                               : QString();
    }

private:
    QPointer<TFileEditBaseFrm> m_window;
    THS_Language m_language;
};

} // namespace

THintFrmXe *RegisterEditingCommands(TWebModule &module, QWidget *owner, THS_Language language, ShellOpen &opener,
                                    ShellPrompts *prompts)
{
    // Without explicit prompts the standard ones are used. Every handler captures this pointer, so
    // the prompts must outlive the handlers stored in the module.
    ShellPrompts *shown = prompts ? prompts : &StandardPrompts();
    auto *monitor = new THintFrmXe(language, owner);
    // These are guarded pointers: a handler that runs after owner or the monitor has been deleted
    // gets null instead of a dangling pointer.
    QPointer<QWidget> parent(owner);
    QPointer<THintFrmXe> hint(monitor);
    ShellOpen *open = &opener;

    // Shared by check-out, check-in and undo. Each call creates a new window that deletes itself
    // on close.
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
    // Check-out is interactive: the modal window lets the user choose, and the monitor is shown at
    // its end only when the run finishes.
    module.RegisterHandler(webcmd::CheckOut, [versionWindow, hint](const WebCommandArgs &args) -> WebCommandResult {
        TVersionControlFrm *frm = versionWindow(args);
        // With the monitor as context object, the connection is dropped when the monitor is
        // deleted.
        QObject::connect(frm, &TVersionControlFrm::runFinished, hint.data(), [hint] {
            if (hint)
                hint->ShowAtEnd();
        });
        frm->setModal(true);
        frm->show();
        frm->raise();
        return {true, {}};
    });
    // Check-in and undo never show the window. The monitor is placed at its end before the window
    // starts the run.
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
            // A missing or malformed folderId, such as "abc", fails the conversion and becomes 0.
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
                               // These conversions are unchecked; Qt returns 0 for text that does
                               // not parse.
                               frm->Init(GetTagValue(args.cmd, QStringLiteral("ownerId")).toInt(),
                                         GetTagValue(args.cmd, QStringLiteral("folderId")).toLongLong());
                               frm->show();
                               frm->raise();
                               return {true, {}};
                           });
    module.RegisterHandler(TWebModule::TextEditor,
                           [&module, language, shown](const WebCommandArgs &args) -> WebCommandResult {
                               // A window of its own, kept by the dispatcher, where the last preview was.
                               auto *frm = new TTextFileEditFrm(language, *shown);
                               // The editor has no Qt parent. Closing it deletes the window, and
                               // the wrapper's QPointer sees that; if the wrapper is deleted
                               // first, it deletes the window instead.
                               frm->setAttribute(Qt::WA_DeleteOnClose);
                               frm->PlaceAtLastPreview();
                               frm->show();
                               frm->Edit(args.fileName, ExtractFileExtNoDot(args.fileName), args.fileKey);
                               frm->plToolbar->setVisible(true);
                               frm->raise();
                               frm->activateWindow();
                               // The module takes ownership of the wrapper. Through runningWork,
                               // the module can report an edit that quitting would cut short.
                               module.AddWindow(std::make_unique<EditCommandWindow>(frm, language));
                               return {true, {}};
                           });
    module.RegisterHandler(TWebModule::OfficeEditor,
                           [&module, language, shown](const WebCommandArgs &args) -> WebCommandResult {
                               auto *frm = new TOfficeFileEditFrm(language, *shown);
                               frm->setAttribute(Qt::WA_DeleteOnClose);
                               frm->PlaceAtLastPreview();
                               frm->show();
                               // Unlike the text editor, here the toolbar is made visible before
                               // Edit runs.
                               frm->plToolbar->setVisible(true);
                               frm->Edit(args.fileName, ExtractFileExtNoDot(args.fileName), args.fileKey);
                               frm->raise();
                               frm->activateWindow();
                               module.AddWindow(std::make_unique<EditCommandWindow>(frm, language));
                               return {true, {}};
                           });
    // Returned to the caller; owner, as its Qt parent, deletes it.
    return monitor;
}

} // namespace ov
