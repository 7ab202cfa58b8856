/*
 * Decides, for each key and mouse event, whether a preview's event filter swallows it. It also
 * holds the two process-wide switches in atomics, so filters read the latest value written by the
 * interface thread.
 */
#include "preview/InputFilter.h"

#include <atomic>

namespace ov {

namespace {
std::atomic<bool> g_ctrlCAllowed{false};
std::atomic<bool> g_ownWindowsOnly{true};
} // namespace

bool KeyFilterSwallows(int key, Qt::KeyboardModifiers modifiers, bool keyDown, bool ctrlCAllowed)
{
    if (!keyDown)
        return false;
    // Function keys are swallowed whatever modifiers are held.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return true;
    // The keyboard's own Copy and Cut keys copy without any modifier held: Copy is Ctrl+C's
    // twin, Cut always goes.
    if (key == Qt::Key_Cut)
        return true;
    if (key == Qt::Key_Copy)
        return !ctrlCAllowed;
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    if (!ctrl && !modifiers.testFlag(Qt::ShiftModifier) && !modifiers.testFlag(Qt::AltModifier))
        return false;
    // Any held modifier swallows the key. Ctrl+C passes when allowed even with Shift or Alt also
    // held, since only Ctrl is tested.
    return !(ctrl && key == Qt::Key_C && ctrlCAllowed);
}

bool MouseFilterSwallows(Qt::MouseButton button, TMouseEventKind kind, bool ownWindowsOnly, bool onOwnWindow)
{
    if (button != Qt::RightButton || kind == TMouseEventKind::Other)
        return false;
    // With ownWindowsOnly off, right clicks are swallowed everywhere.
    return !ownWindowsOnly || onOwnWindow;
}

bool ReaderMouseFilterSwallows(Qt::MouseButton button, TMouseEventKind kind, bool onPage)
{
    if (kind == TMouseEventKind::Other)
        return false;
    if (button == Qt::RightButton)
        return true;
    // Middle and other buttons always pass.
    if (button == Qt::LeftButton)
        return !onPage;
    return false;
}

void SetCtrlCAllowed(bool allowed)
{
    g_ctrlCAllowed.store(allowed);
}

bool CtrlCAllowed()
{
    return g_ctrlCAllowed.load();
}

void SetOwnWindowsOnly(bool on)
{
    g_ownWindowsOnly.store(on);
}

bool OwnWindowsOnly()
{
    return g_ownWindowsOnly.load();
}

} // namespace ov
