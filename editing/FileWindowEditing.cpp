/*
 * Wires the file window's version-control actions to editing windows and exposes a status monitor
 * as a transfer log. ConnectFileWindowEditing builds one factory for version-control windows. The
 * factory sets the editing data folder, installs openers that accept documents only, and attaches
 * a callback that fires when the window is destroyed. Check-out, check-in, undo and folder
 * comparison are then handed to the file window as VersionWindows. Check-out shows its window
 * modally; check-in and undo run at once without showing it. MonitorLog forwards log lines to the
 * monitor through a QPointer.
 */
#include "editing/FileWindowEditing.h"

#include "editing/CheckoutRecords.h"
#include "editing/HintFrmXe.h"
#include "editing/ShowDiffFrm.h"
#include "editing/VersionControlFrm.h"
#include "files/BatchDownloadFrm.h"
#include "files/FileMagFrm.h"
#include "platform/ShellOpen.h"
#include "preview/OpenLocal.h"
#include "uikit/UiKit.h"

#include <QPointer>

namespace ov {

namespace {

// Only documents are opened: programs, scripts and launchers would run.
template <class Window> void safeOpeners(Window &frm, ShellOpen *open)
{
    // A path the refusal check rejects is never passed to the opener. For any other path, the
    // opener's own result is returned.
    frm.OpenFile = [open](const QString &path) {
        return OpenRefusalForFile(path) == TOpenRefusal::None && open->openFile(path);
    };
    // Folders are opened without that check.
    frm.OpenFolder = [open](const QString &path) { return open->openFolder(path); };
}

class MonitorLog : public TransferLog {
public:
    explicit MonitorLog(THintFrmXe *monitor) : m_monitor(monitor) {}
    // Lines are dropped once the monitor has been deleted.
    void AddLog(const QString &fileName, const QString &hintInfo) override
    {
        if (m_monitor)
            m_monitor->AddLog(fileName, hintInfo);
    }
    void ShowOnTop() override
    {
        if (m_monitor)
            m_monitor->ShowOnTop();
    }

private:
    QPointer<THintFrmXe> m_monitor;
};

} // namespace

THintFrmXe *ConnectFileWindowEditing(TFileMagFrm &files, QWidget *owner, THS_Language language, ShellOpen &opener,
                                     ShellPrompts *prompts)
{
    ShellPrompts *shown = prompts ? prompts : &StandardPrompts();
    auto *monitor = new THintFrmXe(language, owner);
    QPointer<THintFrmXe> hint(monitor);
    ShellOpen *open = &opener;

    auto versionWindow = [hint, language, shown, open](QWidget *parent, const QStringList &keys,
                                                       const QStringList &names, std::function<void()> done) {
        auto *frm = new TVersionControlFrm(language, *shown, parent);
        frm->setAttribute(Qt::WA_DeleteOnClose);
        frm->PHintFrm = hint.data();
        frm->FIniFilePath = EditingDataFolder();
        safeOpeners(*frm, open);
        // Run or cancelled, the window goes: then the caller shows the files as they are now.
        QObject::connect(frm, &QObject::destroyed, [done] {
            if (done)
                done();
        });
        frm->Init(keys, names);
        return frm;
    };
    TFileMagFrm::VersionWindows windows;
    windows.checkOut = [versionWindow](QWidget *parent, const QStringList &keys, const QStringList &names,
                                       std::function<void()> done) {
        TVersionControlFrm *frm = versionWindow(parent, keys, names, std::move(done));
        frm->setModal(true);
        frm->show();
        frm->raise();
    };
    // The window is never shown. The monitor is put at its end before the check-in run starts.
    windows.checkIn = [versionWindow, hint](QWidget *parent, const QStringList &keys, const QStringList &names,
                                            std::function<void()> done) {
        if (hint)
            hint->ShowAtEnd();
        versionWindow(parent, keys, names, std::move(done))->BathCheckin();
    };
    windows.undoCheckOut = [versionWindow, hint](QWidget *parent, const QStringList &keys, const QStringList &names,
                                                 std::function<void()> done) {
        if (hint)
            hint->ShowAtEnd();
        versionWindow(parent, keys, names, std::move(done))->CancelCheckout();
    };
    // The comparison window is modeless and takes focus; it deletes itself on close.
    windows.showDiff = [language, shown, open](QWidget *parent, int ownerId, std::int64_t folderId) {
        auto *frm = new TShowDiffFrm(language, *shown, parent);
        frm->setAttribute(Qt::WA_DeleteOnClose);
        frm->FIniFilePath = EditingDataFolder();
        safeOpeners(*frm, open);
        frm->Init(ownerId, folderId);
        frm->show();
        frm->raise();
        frm->activateWindow();
    };
    // The callbacks move into files. They reach the monitor only through the guarded pointer.
    files.SetVersionWindows(std::move(windows));
    return monitor;
}

std::unique_ptr<TransferLog> MonitorTransferLog(THintFrmXe *monitor)
{
    return std::make_unique<MonitorLog>(monitor);
}

} // namespace ov
