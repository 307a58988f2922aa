#pragma once

#include <QApplication>

#include "trust/PairingSeams.h"

namespace lumaro::qt {

// The display's bell (XBell on X11), for a new pairing request.
class QtSystemBeep final : public SystemBeepSeam {
public:
    void beep() override { QApplication::beep(); }
};

}  // namespace lumaro::qt
