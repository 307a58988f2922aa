#pragma once

#include <string>
#include <string_view>

// What the command line asks of Lumaro, read before anything of the app starts: the usage, the
// version and a refused argument each answer on the terminal and leave at once, without even the
// single-instance check, so they work the same whether a copy runs or not.
struct LumaroCommandLine {
    // `missingValue`: one of Qt's value options came last, with nothing after it.
    enum class Action { run, help, version, refuse, missingValue };
    struct Parsed {
        Action action = Action::run;
        std::string argument;  // the refused one, or the option without its value
    };

    // The app's own options, then Qt's (a value option takes the next argument, or its value
    // after "="); anything else is refused.
    static Parsed parse(int argc, const char* const* argv);

    // Exit statuses: help and the version 0, a refused argument or a missing value 2.
    static constexpr int kRefusedStatus = 2;

    // The texts, in the language the environment names: the stored choice is in the defaults file,
    // which these answers do not open.
    static std::string usage(bool english);
    static std::string versionLine(std::string_view version);
    static std::string refusalLine(std::string_view argument, bool english);
    static std::string missingValueLine(std::string_view option, bool english);
    // English when the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG is.
    static bool environmentIsEnglish();
};
