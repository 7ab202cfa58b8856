/*
 * Lists window titles through a fresh XCB connection on each call, closing it before returning.
 * titles() finds the root window of the screen DISPLAY names and reads its _NET_CLIENT_LIST. For
 * each window it takes _NET_WM_NAME as UTF-8, or else WM_NAME as Latin-1, and skips windows that
 * have neither. available() applies the same session checks and only tests whether a connection
 * can be made.
 */
#include "platform/WindowList.h"

#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace ov {

namespace {

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    // Passing 0 for only_if_exists creates the atom if the server does not know it; a failed reply
    // gives XCB_ATOM_NONE.
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// A text property of a window; empty when it has none.
QString textProperty(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, bool utf8)
{
    // The length is counted in 32-bit units, so at most 16 KiB of a title is read.
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 4096), nullptr);
    QString out;
    // Only 8-bit data is taken as text; a missing property, a type mismatch or another format
    // gives an empty string.
    if (r && r->format == 8) {
        const QByteArray bytes(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        out = utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
    }
    std::free(r);
    return out;
}

class X11WindowList : public WindowList {
public:
    bool available() const override
    {
        // A Wayland session or an unset DISPLAY is ruled out before any connection is tried.
        if (qgetenv("XDG_SESSION_TYPE") == "wayland" || qEnvironmentVariableIsEmpty("DISPLAY"))
            return false;
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        const bool ok = !xcb_connection_has_error(c);
        xcb_disconnect(c);
        return ok;
    }

    QStringList titles() const override
    {
        QStringList out;
        if (qgetenv("XDG_SESSION_TYPE") == "wayland" || qEnvironmentVariableIsEmpty("DISPLAY"))
            return out;
        int screenNumber = 0;
        xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return out;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // xcb_connect reports the screen that DISPLAY names, and the iterator is moved to it; for
        // :0.2 it steps twice.
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            xcb_disconnect(c);
            return out;
        }
        const xcb_window_t root = it.data->root;
        const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST");
        const xcb_atom_t wmName = atom(c, "_NET_WM_NAME");
        const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
        xcb_get_property_reply_t *r =
            xcb_get_property_reply(c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 65536), nullptr);
        if (r && r->format == 32) {
            const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(r));
            // The length is in bytes, so 12 bytes of 32-bit window IDs give 3 windows.
            const int count = xcb_get_property_value_length(r) / int(sizeof(xcb_window_t));
            for (int i = 0; i < count; ++i) {
                QString title = textProperty(c, windows[i], wmName, utf8, true);
                // Clients that set only WM_NAME still get their titles listed.
                if (title.isEmpty())
                    title = textProperty(c, windows[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, false);
                if (!title.isEmpty())
                    out.append(title);
            }
        }
        // free accepts a null reply, so this runs whether or not the list was read.
        std::free(r);
        xcb_disconnect(c);
        return out;
    }
};

} // namespace

std::unique_ptr<WindowList> CreateSystemWindowList()
{
    return std::make_unique<X11WindowList>();
}

} // namespace ov
