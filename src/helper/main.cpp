// CorvixHelper: the per-user watchdog that lets the tablet look after Lumaro.
#include <signal.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <climits>
#include <cstdio>
#include <memory>

#include "helper/BonjourAdvertiser.h"
#include "helper/CommandHandler.h"
#include "helper/CommandServer.h"
#include "helper/HealthChecks.h"
#include "helper/HelperClock.h"
#include "helper/HelperCommandLine.h"
#include "helper/HelperConstants.h"
#include "helper/HelperLog.h"
#include "helper/HelperPaths.h"
#include "helper/HelperSettings.h"
#include "helper/SingleInstanceLock.h"
#include "helper/linux/AsioPortProber.h"
#include "helper/linux/PosixAppLauncher.h"
#include "helper/linux/ProcAppProcesses.h"
#if defined(CORVIX_HAVE_AVAHI)
#include "helper/linux/AvahiAdvertiser.h"
#endif

namespace {

std::string ownExecutable() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::unique_ptr<corvix::BonjourAdvertiser> makeAdvertiser(corvix::HelperLog& log) {
#if defined(CORVIX_HAVE_AVAHI)
    return std::make_unique<corvix::AvahiAdvertiser>(log);
#else
    return std::make_unique<corvix::NoBonjourAdvertiser>(log);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvix;
    // Answered before the log, the lock or a port is touched.
    const auto parsed = HelperCommandLine::parse(argc, argv);
    switch (parsed.action) {
        case HelperCommandLine::Action::serve:
            break;
        case HelperCommandLine::Action::help:
            std::fputs(HelperCommandLine::usage(HelperCommandLine::environmentIsEnglish()).c_str(), stdout);
            return 0;
        case HelperCommandLine::Action::version:
            std::puts(HelperCommandLine::versionLine(LUMARO_BUILD_VERSION).c_str());
            return 0;
        case HelperCommandLine::Action::refuse:
            std::fprintf(
                stderr, "%s\n",
                HelperCommandLine::refusalLine(parsed.argument, HelperCommandLine::environmentIsEnglish()).c_str());
            return HelperCommandLine::kRefusedStatus;
    }
    // Replies to a peer that went away must not end the process.
    ::signal(SIGPIPE, SIG_IGN);

    RealHelperClock clock;
    const auto paths = HelperPaths::forHome(HelperPaths::userHome());
    HelperLogFile log(paths.logPath, clock);
    const auto settings = HelperSettings::load(paths.settingsPath, HelperSettings::defaults(ownExecutable()), log);

    SingleInstanceLock lock;
    const auto folder = SingleInstanceLock::lockFolder(paths.privateFolder, ::getuid());
    const auto result =
        folder ? lock.acquire(*folder + "/" + std::string(lockFileName)) : SingleInstanceLock::Result::unavailable;
    if (result == SingleInstanceLock::Result::heldElsewhere) {
        log.log("已有一份助手在跑 ⇒ 本进程退出");
        log.flush();
        return 0;
    }
    // A lock file that cannot be opened (or locked for any other reason) leaves the helper
    // running unguarded, quietly: it is still the only way the tablet can start the app.

    ProcAppProcesses apps(settings.appPath);
    PosixAppLauncher launcher;
    AsioPortProber prober;
    HealthChecks checks({clock, log, apps, launcher, prober, paths, settings, {}});
    CommandHandler handler(checks);

    log.log("助手启动（" + std::string(helperVersion) + "）· 主程序：" + (checks.runningApp() ? "在运行" : "未运行"));

    asio::io_context io;
    auto advertiser = makeAdvertiser(log);
    CommandServer server(io, log, *advertiser,
                         [&handler](const nlohmann::json& request, const std::string& caller) {
                             return handler.handle(request, caller);
                         },
                         {settings.candidatePorts});
    server.start();
    // Without a listener the process still stays up, as its launch agent expects.
    auto keepRunning = asio::make_work_guard(io);
    io.run();
    return 0;
}
