#pragma once
// The keyboard and mouse filters of read-only previews, as decisions a window's event filter
// asks: swallow the event or let it through.
#include <Qt>

namespace ov {

// The keyboard filter: a key press is swallowed when it is F1 to F24, the keyboard's Cut key,
// or when Ctrl, Shift or Alt is held (Ctrl+Insert, Shift+Delete among them), except Ctrl+C and
// the keyboard's Copy key while ctrlCAllowed. Key releases always pass.
bool KeyFilterSwallows(int key, Qt::KeyboardModifiers modifiers, bool keyDown, bool ctrlCAllowed);

enum class TMouseEventKind { Press, Release, Other };

// The common mouse filter: right-button presses and releases are swallowed; with
// ownWindowsOnly, only on the client's own windows (the target is one or lies inside one).
bool MouseFilterSwallows(Qt::MouseButton button, TMouseEventKind kind, bool ownWindowsOnly, bool onOwnWindow);

// The PDF reader's filter: left clicks pass only on the page; right clicks are swallowed.
bool ReaderMouseFilterSwallows(Qt::MouseButton button, TMouseEventKind kind, bool onPage);

// Process-wide switches the filters read. At program start: Ctrl+C not allowed, own windows
// only. Written by the user-interface thread, read by the filters.
void SetCtrlCAllowed(bool allowed);
bool CtrlCAllowed();
void SetOwnWindowsOnly(bool on);
bool OwnWindowsOnly();

} // namespace ov
