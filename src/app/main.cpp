#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/LumaroCommandLine.h"
#include "app/LumaroStartup.h"
#include "app/OnboardingAssembly.h"
#include "app/SingleInstanceGuard.h"
#include "app/Startup.h"
#include "app/WaylandSession.h"
#include "core/log/LumaroGestureLog.h"
#include "net/MacServerManager.h"
#include "platform/HeapArenas.h"
#include "platform/IdleStandIns.h"
#include "platform/linux/AsioExecutor.h"

namespace {

// A line for the person at the terminal, apart from the diagnostic log.
void tellUser(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// A line for the terminal that a user who started the app from the menu finds in the log.
// The log's copy stays off the terminal also while debugging, so the line shows there once.
void tellAndLog(const std::string& line) {
    tellUser(line);
    LumaroGestureLog::writeToFileOnly(line);
}

[[noreturn]] void leaveNow(int status) {
    // The hub's socket and queue threads are still running, and the static destructors of a
    // normal exit would pull the libraries' state away from under them.
    LumaroGestureLog::flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    // The usage, the version and a refused argument answer before anything starts.
    const auto parsed = LumaroCommandLine::parse(argc, argv);
    switch (parsed.action) {
        case LumaroCommandLine::Action::run:
            break;
        case LumaroCommandLine::Action::help:
            std::fputs(LumaroCommandLine::usage(LumaroCommandLine::environmentIsEnglish()).c_str(), stdout);
            return 0;
        case LumaroCommandLine::Action::version:
            tellUser(LumaroCommandLine::versionLine(LUMARO_BUILD_VERSION));
            return 0;
        case LumaroCommandLine::Action::refuse:
            std::fputs(
                (LumaroCommandLine::refusalLine(parsed.argument, LumaroCommandLine::environmentIsEnglish()) + "\n")
                    .c_str(),
                stderr);
            return LumaroCommandLine::kRefusedStatus;
        case LumaroCommandLine::Action::missingValue:
            std::fputs(
                (LumaroCommandLine::missingValueLine(parsed.argument, LumaroCommandLine::environmentIsEnglish()) + "\n")
                    .c_str(),
                stderr);
            return LumaroCommandLine::kRefusedStatus;
    }
    rememberOnboardingArguments(argc, argv);
    // Before the first thread: the threads share two heaps, so the free pages of each display
    // session's threads are there for the next one rather than kept in heaps of their own.
    platform::capHeapArenas(2);
    SingleInstanceGuard guard;
    Startup app(
        ProcessEdges{[&guard] { return guard.acquire(); }, [](int status) { leaveNow(status); }, tellUser, argc, argv});
    app.run();
    // The seams still on an idle stand-in, once, so a gap shows in the log.
    LumaroGestureLog::write(idle_stand_ins::logLine(), true);
    // Once, for the terminal and the log alike: a Wayland session keeps only part of the app.
    if (WaylandSession::current()) tellAndLog(WaylandSession::line());
    // Once the control port is bound (the hub starts discovering; its link state can change
    // before that, as the USB link is probed), one line says where the app listens, what its
    // status item is and where its log is. The hub reports on the main queue and publishes the
    // bound port right after the state, so the line is told one turn of the queue later.
    auto& hub = app.hub();
    auto told = std::make_shared<bool>(false);
    auto tellReady = [told, &hub, &app] {
        if (*told) return;
        *told = true;
        tellAndLog(LumaroStartup::readyLine(hub.listeningPort().get(), app.statusItemKind(), LumaroGestureLog::path(),
                                            LumaroGestureLog::logDirectoryMade()));
    };
    auto& mainQueue = app.executor().mainQueue();
    const auto readySubscription = hub.state().subscribe([tellReady, &mainQueue](const ConnectionState& state) {
        if (state.kind() != ConnectionState::Case::discovering) return;
        mainQueue.async(tellReady);
    });
    app.executor().runMain();
    leaveNow(0);
}
