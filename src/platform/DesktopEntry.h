#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The "[Desktop Entry]" group of a .desktop file: its keys (localized ones as "Name[de]") and
// their values with the escapes of string values (\s \n \t \r \\) resolved.
class DesktopEntry {
public:
    // Nothing when the text has no "[Desktop Entry]" group. Lines that are not key=value, and
    // every other group, are passed over; a repeated key keeps its first value.
    static std::optional<DesktopEntry> parse(std::string_view text);

    std::optional<std::string> value(const std::string& key) const;
    // `key` for the first of `locales` ("de_DE@euro", "de_DE", "de@euro", "de") that has one,
    // else the plain key.
    std::optional<std::string> localized(const std::string& key, const std::vector<std::string>& locales) const;
    bool flag(const std::string& key) const { return value(key) == "true"; }

    // An application that is meant to be shown: Type=Application, neither Hidden nor NoDisplay.
    bool isShownApplication() const;

    // The program and its arguments from Exec, split by the Desktop Entry rules: blanks
    // separate, double quotes group with \" \` \$ \\ inside them (all else there is literal),
    // "%%" is a percent sign and every other field code (%f %U %i %c %k ...) is dropped, with
    // its argument when nothing else is left of it. Nothing for an empty Exec or an open quote.
    // The result is run as it is, never through a shell.
    std::optional<std::vector<std::string>> execArguments() const;
    static std::optional<std::vector<std::string>> splitExec(std::string_view exec);

private:
    std::map<std::string, std::string> values_;
};

// The locale names a localized key is looked up by, most specific first, for a POSIX locale
// such as "zh_CN.UTF-8" or "sr_RS@latin"; empty for "C", "POSIX" or nothing.
std::vector<std::string> desktopLocaleCandidates(std::string_view locale);

// The messages locale from the environment: LC_ALL, LC_MESSAGES, then LANG (the first that is
// set and not empty).
std::string environmentMessagesLocale(const std::function<std::optional<std::string>(const char*)>& lookup);

// The folders that hold applications' desktop entries, in the order the app scan reads them:
// each of $XDG_DATA_DIRS (default "/usr/local/share:/usr/share") + "/applications", then
// $XDG_DATA_HOME (default "~/.local/share") + "/applications".
std::vector<std::string> applicationFolders(const std::function<std::optional<std::string>(const char*)>& lookup);

// Where icon themes and pixmaps live, most preferred first: $XDG_DATA_HOME/icons, each
// $XDG_DATA_DIRS entry + "/icons", then "/usr/share/pixmaps".
std::vector<std::string> iconFolders(const std::function<std::optional<std::string>(const char*)>& lookup);

// The image file for an entry's Icon value: an absolute path as it is (when it exists), else
// the name looked up in the hicolor theme of each icon folder (64x64 first, then larger sizes,
// then smaller, then scalable) and then directly in each folder, as .png, .svg or .xpm. A name
// that holds a slash or starts with a dot is not looked up.
std::optional<std::string> findIconFile(const std::string& icon, const std::vector<std::string>& folders);

}  // namespace platform

// One installed app as the scan finds it: the desktop entry it comes from.
struct InstalledApp {
    std::string bundleID;  // StartupWMClass, else the desktop-file ID without ".desktop"
    std::string name;
    std::string entryPath;

    bool operator==(const InstalledApp&) const = default;
};
