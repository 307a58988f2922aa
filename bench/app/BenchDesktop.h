#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "support/XvfbServer.h"

// A desktop like a user's for the built app: a private 1280×800 X server with a window manager.
// None when it cannot start, and the run is skipped with why.
inline std::unique_ptr<lumaro::test::XvfbServer> startDesktop(benchmark::State& state) {
    std::string reason;
    lumaro::test::XvfbServer::Options options;
    options.screen = "1280x800x24";
    options.windowManager = true;
    auto server = lumaro::test::XvfbServer::start(options, &reason);
    if (!server) state.SkipWithError(("Xvfb: " + reason).c_str());
    return server;
}
