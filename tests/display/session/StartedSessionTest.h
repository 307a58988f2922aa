#pragma once

// A session on the recording harness, started before each test and ended after it. A suite
// sets the harness up in its own SetUp, then calls startSession.
#include <gtest/gtest.h>

#include <memory>

#include "SessionHarness.h"

class StartedSessionTest : public ::testing::Test {
protected:
    void startSession(bool forceExtended = false, platform::LinkKind link = platform::LinkKind::wifi) {
        built = h.build(forceExtended, link);
        built->session->start();
        h.executor.runUntilIdle();
    }
    void TearDown() override {
        built->session->terminate("测试结束");
        h.executor.runUntilIdle();
    }
    MacDisplaySession& session() { return *built->session; }

    SessionHarness h;
    std::unique_ptr<SessionHarness::Built> built;
};
