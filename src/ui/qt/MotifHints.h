#pragma once

// Motif's window hints: what the window manager may do with a window and what it draws around
// it. The toolkit writes its own as it maps a window, so a window that wants others writes them
// again once it is mapped. One writer for every window of ours.

#include <QWidget>

#include <vector>

#include "platform/linux/x11/XApi.h"
#include "platform/linux/x11/XConnection.h"

namespace lumaro::qt {

// Five items: which of the next two are given, the functions, the decorations, the input mode
// and the status.
using MotifHints = std::vector<unsigned long>;

inline bool writeMotifHints(const platform::x11::XConnection& connection, const QWidget& window,
                            const MotifHints& hints) {
    auto& api = platform::x11::realXApi();
    const auto property = api.internAtom(connection, "_MOTIF_WM_HINTS", false);
    return api.setCardinalProperty(connection, platform::x11::XId(window.winId()), property, property, hints);
}

}  // namespace lumaro::qt
