/*
 * Registers the handler of the scan web command, which builds the capture window on first use and
 * reuses it afterwards. The lambda holds a shared state with the devices given or, when none are
 * given, system devices that the state creates and owns. The window is held by a QPointer, so a
 * window deleted elsewhere is built again on the next command. Each command copies ownerId,
 * folderId and arcid from the command text into the window and brings it to the front.
 */
#include "capture/ScanCommand.h"

#include "capture/TwainXeFrm.h"
#include "platform/Camera.h"
#include "shell/WebCmd.h"
#include "shell/WebModule.h"
#include "uikit/UiKit.h"

#include <QPointer>
#include <QToolButton>
#include <memory>

namespace ov {

namespace {

// Decimal; 0 when missing or not a number.
qint64 numberOf(const QString &cmd, const QString &tag)
{
    bool ok = false;
    const qint64 v = GetTagValue(cmd, tag).toLongLong(&ok);
    return ok ? v : 0;
}

// What the handler keeps between commands: the window and the devices it uses.
struct ScanCommandState {
    std::shared_ptr<Scanner> ownScanner;
    std::shared_ptr<Camera> ownCamera;
    Scanner *scanner = nullptr;
    Camera *camera = nullptr;
    QPointer<TTwainXeFrm> frm;
    // Runs when the last copy of the handler goes; data() is null when the window was already
    // deleted, and deleting null does nothing.
    ~ScanCommandState() { delete frm.data(); }
};

} // namespace

void RegisterScanCommand(TWebModule &module, QWidget *owner, ShellPrompts *prompts, Scanner *scanner, Camera *camera)
{
    QPointer<QWidget> parent(owner);
    // Only the pointer is captured, so the prompts used must outlive the registered handler.
    ShellPrompts *shown = prompts ? prompts : &StandardPrompts();
    auto state = std::make_shared<ScanCommandState>();
    state->scanner = scanner;
    state->camera = camera;
    module.RegisterHandler(webcmd::Scan, [parent, shown, state](const WebCommandArgs &args) -> WebCommandResult {
        if (state->frm.isNull()) {
            // Devices are made only when a window has to be built, and are kept in the state so
            // that a rebuilt window uses the same ones.
            if (!state->scanner) {
                state->ownScanner = CreateSystemScanner();
                state->scanner = state->ownScanner.get();
            }
            if (!state->camera) {
                state->ownCamera = CreateSystemCamera();
                state->camera = state->ownCamera.get();
            }
            state->frm = new TTwainXeFrm(parent.data(), *state->scanner, *state->camera, *shown);
            state->frm->setContentsMargins(4, 0, 4, 0);
            state->frm->plUpload->show();
            state->frm->VideoInit();
        }
        TTwainXeFrm *w = state->frm.data();
        // A missing or non-numeric tag gives 0, so every command replaces the whole previous
        // target rather than keeping parts of it.
        w->UploadOwnerId = int(numberOf(args.cmd, QStringLiteral("ownerId")));
        w->UploadFolderId = numberOf(args.cmd, QStringLiteral("folderId"));
        w->ArcId = numberOf(args.cmd, QStringLiteral("arcid"));
        w->show();
        w->raise();
        w->activateWindow();
        w->sptAcquire->setFocus();
        return {true, {}};
    });
}

} // namespace ov
