/*
 * Turns a top-level Qt widget's flags and size bounds into Motif window-manager hints and writes
 * them as the _MOTIF_WM_HINTS property of its X11 window. The function and decoration bits are
 * gathered first; the atom is then interned over the application's xcb connection, and the
 * five-word property is replaced and flushed.
 */
#include "platform/gui/WindowManagerHints.h"

#include <QGuiApplication>
#include <QWidget>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace cvl::os {

namespace {

// The Motif window manager hints, as window managers read them.
constexpr std::uint32_t kHintsFunctions = 1;
constexpr std::uint32_t kHintsDecorations = 2;
constexpr std::uint32_t kFuncResize = 2;
constexpr std::uint32_t kFuncMove = 4;
constexpr std::uint32_t kFuncMinimize = 8;
constexpr std::uint32_t kFuncMaximize = 16;
constexpr std::uint32_t kFuncClose = 32;
constexpr std::uint32_t kDecorBorder = 2;
constexpr std::uint32_t kDecorTitle = 8;
constexpr std::uint32_t kDecorMenu = 16;
constexpr std::uint32_t kDecorMinimize = 32;
constexpr std::uint32_t kDecorMaximize = 64;
const char kMotifHints[] = "_MOTIF_WM_HINTS";

} // namespace

void ApplyWindowManagerFunctions(QWidget* window)
{
    // qGuiApp is null before the application exists, and the native interface is null on a
    // platform other than X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || window == nullptr || !window->isWindow())
        return;
    const Qt::WindowFlags flags = window->windowFlags();
    // A frameless window draws no frame, so it has nothing for these hints to describe.
    if (flags.testFlag(Qt::FramelessWindowHint))
        return;
    // Moving, a border and a title are offered to every framed window; the rest is added from the
    // flags.
    std::uint32_t functions = kFuncMove;
    std::uint32_t decorations = kDecorBorder | kDecorTitle;
    // A window whose minimum and maximum are both 400x300 is fixed, so resizing is left out.
    if (window->minimumSize() != window->maximumSize())
        functions |= kFuncResize;
    if (flags.testFlag(Qt::WindowSystemMenuHint))
        decorations |= kDecorMenu;
    if (flags.testFlag(Qt::WindowMinimizeButtonHint)) {
        functions |= kFuncMinimize;
        decorations |= kDecorMinimize;
    }
    if (flags.testFlag(Qt::WindowMaximizeButtonHint)) {
        functions |= kFuncMaximize;
        decorations |= kDecorMaximize;
    }
    // Close adds only a function bit: this set has no decoration bit for a close box.
    if (flags.testFlag(Qt::WindowCloseButtonHint))
        functions |= kFuncClose;

    // The offscreen platform answers as an X11 application too, without a display.
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::strlen(kMotifHints), kMotifHints);
    // The reply is allocated by xcb and must be released with free, which happens as soon as the
    // atom has been read.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr)
        return;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    // Motif layout: a mask saying the functions and decorations fields are valid, then those two
    // fields, then input mode and status, both 0.
    const std::array<std::uint32_t, 5> hints{kHintsFunctions | kHintsDecorations, functions,
                                             decorations, 0, 0};
    // The atom serves as both the property name and its type, and each of the five items is 32
    // bits wide.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window->winId()), atom, atom, 32,
                        static_cast<std::uint32_t>(hints.size()), hints.data());
    // Sends the request now rather than leaving it in xcb's output buffer.
    xcb_flush(connection);
}

} // namespace cvl::os
