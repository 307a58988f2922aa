#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// A test that needs a real server it could not start: under CI that is a failure (the machine
// is meant to have it), on a developer's machine a skip with the reason.
#define LUMARO_REQUIRE_SERVER(condition, what)                                          \
    do {                                                                                \
        if (!(condition)) {                                                             \
            if (std::getenv("CI") != nullptr) {                                         \
                FAIL() << "server needed by this test did not start: " << (what);       \
            } else {                                                                    \
                GTEST_SKIP() << "server needed by this test did not start: " << (what); \
            }                                                                           \
        }                                                                               \
    } while (false)
