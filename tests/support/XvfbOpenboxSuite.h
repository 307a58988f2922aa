#pragma once

// One private Xvfb with openbox for a whole suite, started once: a window manager per test
// would cost more than most of the tests themselves.
#include <gtest/gtest.h>

#include <string>

#include "support/XvfbServer.h"

namespace lumaro::test {

class XvfbOpenboxSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        XvfbServer::Options options;
        options.windowManager = true;
        server_ = XvfbServer::start(options, &reason_).release();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Null when the server did not start; `reason_` then says why (see RequireServer.h).
    static inline XvfbServer* server_ = nullptr;
    static inline std::string reason_;
};

}  // namespace lumaro::test
