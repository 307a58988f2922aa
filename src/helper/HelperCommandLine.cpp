/*
 * Turns the command line into one action and supplies the texts that go with it, in English or
 * Chinese. Nothing here prints or exits: parse picks the action, environmentIsEnglish gives the
 * flag that usage and refusalLine take, and the caller does the rest.
 */
#include "helper/HelperCommandLine.h"

#include <cstdlib>

namespace corvix {

HelperCommandLine::Parsed HelperCommandLine::parse(int argc, const char* const* argv) {
    // The whole line is scanned for help or version before anything is refused, so "foo --help"
    // gives help. Between those two, the one that comes first wins.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (argument == "-h" || argument == "--help") return {Action::help, {}};
        if (argument == "-v" || argument == "--version") return {Action::version, {}};
    }
    // The first other argument is the one named; the help still wins over it.
    if (argc > 1) return {Action::refuse, argv[1] ? argv[1] : ""};
    // With no arguments the defaults of Parsed stand, which means serve.
    return {};
}

std::string HelperCommandLine::usage(bool english) {
    if (english)
        return "Usage: CorvixHelper [option]\n"
               "The watchdog of Lumaro: answers status, resume and restart commands on the first\n"
               "free TCP port of 63600 to 63609; one copy runs per user. It logs to\n"
               "~/Library/Logs/Corvix/helper.log and prints nothing while it serves.\n"
               "\n"
               "  -h, --help     show this help and exit\n"
               "  -v, --version  show the version and exit\n"
               "\n"
               "See CorvixHelper(1).\n";
    return "用法：CorvixHelper [选项]\n"
           "Lumaro 的看护小助手：在 63600 到 63609 中第一个空闲的 TCP 端口上回应 status、resume、restart\n"
           "命令；每个用户只跑一份。日志写在 ~/Library/Logs/Corvix/helper.log，运行时终端上不打印。\n"
           "\n"
           "  -h, --help     显示这段说明后退出\n"
           "  -v, --version  显示版本后退出\n"
           "\n"
           "详见 CorvixHelper(1)。\n";
}

std::string HelperCommandLine::versionLine(std::string_view version) { return "CorvixHelper " + std::string(version); }

std::string HelperCommandLine::refusalLine(std::string_view argument, bool english) {
    if (english)
        return "CorvixHelper: unknown argument \"" + std::string(argument) +
               "\" (CorvixHelper --help lists the options)";
    return "CorvixHelper：不认识的参数「" + std::string(argument) + "」（CorvixHelper --help 列出可用的选项）";
}

bool HelperCommandLine::environmentIsEnglish() {
    std::string_view first;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        first = list;
        // LANGUAGE is a colon-separated list and only its first entry counts: "de:en" gives "de",
        // hence Chinese. A list that starts with a colon leaves this empty, and the locale
        // variables are asked instead.
        first = first.substr(0, first.find(':'));
    }
    if (first.empty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            // A variable that is set but empty is passed over like an unset one.
            if (value && *value) {
                first = value;
                break;
            }
        }
    }
    // A prefix test, so "en", "en_US.UTF-8" and "en_GB" all match.
    return first.starts_with("en");
}

}  // namespace corvix
