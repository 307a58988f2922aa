#pragma once

#include <QString>

#include <string>

namespace lumaro::qt {

// Our texts are UTF-8 strings; the widgets take QString.
inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace lumaro::qt
