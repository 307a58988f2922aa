/*
 * Sorts the arguments into one action and builds the terminal texts for the answers. parse() only
 * decides and prints nothing; the caller picks a text function and tells it whether to use
 * English. The texts are written in Chinese, and that wording is itself the key under which the
 * English is looked up.
 */
#include "app/LumaroCommandLine.h"

#include <array>

#include "l10n/LMEnglishTable.h"
#include "l10n/LMText.h"
#include "platform/PreferredLanguages.h"

namespace {

// Qt's own command-line options, which it reads from the same list.
constexpr std::array<std::string_view, 13> kQtValueOptions{
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "name"};
// These take no value, so -reverse is accepted but -reverse=1 is refused.
constexpr std::array<std::string_view, 5> kQtFlags{"reverse", "sync", "widgetcount", "nograb", "dograb"};

std::string shown(const char* chinese, bool english) {
    if (!english) return chinese;
    const auto& table = LMEnglishTable::shared();
    const auto found = table.find(std::string_view(chinese));
    // Without a translation the Chinese text is shown, so a message is not lost.
    return found == table.end() ? std::string(chinese) : found->second;
}

// `shown` with `value` in the place of its "%@".
std::string shownWith(const char* chinese, std::string_view value, bool english) {
    std::string line = shown(chinese, english);
    const auto at = line.find("%@");
    // Only the first placeholder is filled, and a text without one is left unchanged.
    if (at != std::string::npos) line.replace(at, 2, value);
    return line;
}

// A Qt option's name without its one or two dashes and a value after "="; empty for another.
std::string_view qtName(std::string_view argument, bool* hasValue) {
    // An argument without a dash leaves hasValue as the caller set it, and its empty name matches
    // no option, so parse() refuses it.
    if (!argument.starts_with('-')) return {};
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    const auto equals = argument.find('=');
    *hasValue = equals != std::string_view::npos;
    // For --platform=xcb this gives platform; with no "=", the count is npos and the whole rest is
    // the name.
    return argument.substr(0, equals);
}

}  // namespace

LumaroCommandLine::Parsed LumaroCommandLine::parse(int argc, const char* const* argv) {
    Parsed parsed;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        // Help and version return at once and override an earlier refusal, so "--bogus --help"
        // gives help.
        if (argument == "-h" || argument == "--help") return {Action::help, {}};
        if (argument == "-v" || argument == "--version") return {Action::version, {}};
        // Accepted here but not recorded in the result.
        if (argument == "--force-onboarding") continue;
        bool hasValue = false;
        const auto name = qtName(argument, &hasValue);
        bool known = false;
        for (const auto option : kQtValueOptions) {
            if (name != option) continue;
            known = true;
            // The value is the next argument unless it came after "=".
            if (!hasValue) {
                if (i + 1 >= argc) {
                    // An earlier refusal is kept in preference to the missing value.
                    if (parsed.action == Action::run) parsed = {Action::missingValue, std::string(argument)};
                    return parsed;
                }
                // The value is skipped unread, so in "-platform --help" the second word is the
                // value and not a request for help.
                ++i;
            }
        }
        for (const auto flag : kQtFlags) known = known || (name == flag && !hasValue);
        // Only the first unknown argument is kept, and the loop goes on because help or version
        // may still follow.
        if (!known && parsed.action == Action::run) parsed = {Action::refuse, std::string(argument)};
    }
    return parsed;
}

std::string LumaroCommandLine::usage(bool english) {
    // The whole text is the lookup key, so a change here needs the same change in the English
    // table, or English users see the Chinese.
    return shown(LMShown("用法：Lumaro [选项]\n"
                         "把这台电脑交给平板上的 Lumaro 当触控板、键盘、第二屏幕和遥控器；\n"
                         "每个用户只跑一份。\n"
                         "\n"
                         "  --force-onboarding  这次启动打开首次使用的窗口\n"
                         "  -h, --help          显示这段说明后退出\n"
                         "  -v, --version       显示版本后退出\n"
                         "\n"
                         "Qt 的选项（如 -platform、-display）照常交给 Qt。详见 Lumaro(1)。\n"),
                 english);
}

std::string LumaroCommandLine::versionLine(std::string_view version) { return "Lumaro " + std::string(version); }

std::string LumaroCommandLine::refusalLine(std::string_view argument, bool english) {
    return shownWith(LMShown("Lumaro：不认识的参数「%@」（Lumaro --help 列出可用的选项）"), argument, english);
}

std::string LumaroCommandLine::missingValueLine(std::string_view option, bool english) {
    return shownWith(LMShown("Lumaro：选项「%@」后面要跟一个值（Lumaro --help 列出可用的选项）"), option, english);
}

bool LumaroCommandLine::environmentIsEnglish() {
    const auto languages = platform::PreferredLanguages::system().languages();
    // Only the first preference decides: en_US counts as English, while German followed by English
    // does not, nor does an empty list.
    return !languages.empty() && languages.front().starts_with("en");
}
