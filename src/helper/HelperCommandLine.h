#pragma once

#include <string>
#include <string_view>

namespace corvix {

// What the helper's command line asks, read before the helper opens its log or a port: the
// usage and the version answer on the terminal and leave, anything else it takes is refused.
struct HelperCommandLine {
    enum class Action { serve, help, version, refuse };
    struct Parsed {
        Action action = Action::serve;
        std::string argument;  // the refused one
    };

    static Parsed parse(int argc, const char* const* argv);
    static constexpr int kRefusedStatus = 2;

    // In the language the environment names, as the app's own texts are: English when the first
    // of LANGUAGE, LC_ALL, LC_MESSAGES and LANG names English, Chinese otherwise.
    static std::string usage(bool english);
    static std::string versionLine(std::string_view version);
    static std::string refusalLine(std::string_view argument, bool english);
    static bool environmentIsEnglish();
};

}  // namespace corvix
