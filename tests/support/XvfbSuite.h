#pragma once

// One private Xvfb for a whole suite, started once: a server (and a window manager) per test
// would cost more than most of the tests themselves.
#include <gtest/gtest.h>

#include <string>

#include "support/XvfbServer.h"

namespace lumaro::test {

// A suite's SetUpTestSuite calls startServer with the options it needs; the server goes with
// the suite.
class XvfbSuite : public ::testing::Test {
protected:
    static void startServer(const XvfbServer::Options& options) {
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

// The default screen with openbox managing it.
class XvfbOpenboxSuite : public XvfbSuite {
protected:
    static void SetUpTestSuite() {
        XvfbServer::Options options;
        options.windowManager = true;
        startServer(options);
    }
};

}  // namespace lumaro::test
