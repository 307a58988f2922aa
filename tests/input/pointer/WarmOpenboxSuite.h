#pragma once

// A suite's private Xvfb with openbox, which has already managed one window by the time the
// tests run.
#include <string>

#include "XTestWindow.h"
#include "support/XvfbSuite.h"

class WarmOpenboxSuite : public lumaro::test::XvfbSuite {
protected:
    static void startWarmOpenbox(const std::string& screen) {
        startServer({.screen = screen, .windowManager = true});
        // A fresh openbox may take its time over the first client it manages: one window
        // mapped (and gone) before the tests, waited for a few times over.
        for (int attempt = 0; server_ && attempt < 3; ++attempt) {
            if (XTestWindow::start(server_->displayName(), {"warmup:0,700,10,10"})) break;
        }
    }
};
