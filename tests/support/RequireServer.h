#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// A test that needs a real server it starts itself (a display, a sound server): under CI a
// server that cannot start fails the test, elsewhere the test is skipped.
#define LUMARO_REQUIRE_SERVER(condition, what)  \
    do {                                        \
        if (!(condition)) {                     \
            if (std::getenv("CI")) {            \
                FAIL() << what;                 \
            } else {                            \
                GTEST_SKIP() << what;           \
            }                                   \
        }                                       \
    } while (0)
