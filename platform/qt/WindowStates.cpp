/*
 * Adds one atom to the _NET_WM_STATE list of a widget's X window, over the XCB connection that Qt
 * itself uses. The list is read, extended and written back whole, and nothing is written when an
 * atom cannot be had or the entry is already there.
 */
#include "platform/qt/WindowStates.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tolvane::qt {

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const auto cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  // The reply is the caller's to free. With no place given for an error, a failed request shows
  // only as null.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

void KeepOutOfTaskBar(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return;
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
  const xcb_atom_t skip = Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;

  // What Qt has set already stays.
  std::vector<xcb_atom_t> atoms;
  const auto cookie = xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 64);
  if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
    const auto* held = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    // The length is in bytes: 12 bytes are 3 atoms. A window without the property gives 0 and so
    // an empty list.
    const int count = xcb_get_property_value_length(reply) / static_cast<int>(sizeof(xcb_atom_t));
    atoms.assign(held, held + count);
    std::free(reply);
  }
  for (xcb_atom_t atom : atoms) {
    if (atom == skip) return;
  }
  atoms.push_back(skip);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(atoms.size()), atoms.data());
  // xcb only queues the change; the flush sends it now.
  xcb_flush(connection);
}

}  // namespace tolvane::qt
