#pragma once
// The titles of the desktop's top-level windows, for telling whether a document is still open
// in its application. Not every session can list them (Wayland, no display).
#include <QStringList>
#include <memory>

namespace ov {

class WindowList {
public:
    virtual ~WindowList() = default;
    // False when this session offers no window list; titles() is then empty.
    virtual bool available() const = 0;
    virtual QStringList titles() const = 0;
};

// The X11 window manager's client list (_NET_CLIENT_LIST, _NET_WM_NAME or WM_NAME). Unavailable
// in a Wayland session and without a display.
std::unique_ptr<WindowList> CreateSystemWindowList();

} // namespace ov
