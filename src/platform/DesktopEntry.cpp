/*
 * Turns desktop entry text into a key-value map, splits its Exec value into an argument list, and
 * works out the locale names and folders to search. Parsing resolves the string escapes first, so
 * the Exec splitter, when reached through execArguments, applies its own quoting to text that is
 * already unescaped. The environment is read through a lookup function the caller passes in, and
 * the icon folders built from it have the form findIconFile takes. Text without the main group, an
 * unusable Exec and an icon that is not found come back as an empty optional.
 */
#include "platform/DesktopEntry.h"

#include <array>

#include "platform/Files.h"

namespace platform {

namespace {

// The result is a view into the caller's text, so it must not outlive it. A carriage return is cut
// at the end alone, which lets files with CRLF line ends parse like the others.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The escapes of a string value; an unknown one keeps its backslash.
std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash as the last character has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        // Stepping onto the escaped character here consumes it, so two backslashes followed by "n"
        // give one backslash and an "n", not a newline.
        switch (text[++i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                out.push_back('\\');
                out.push_back(text[i]);
        }
    }
    return out;
}

// Treats a variable that is set but empty like one that is unset, so callers can fall back with
// value_or and may call front() on a result.
std::optional<std::string> nonEmpty(const std::function<std::optional<std::string>(const char*)>& lookup,
                                    const char* name) {
    auto value = lookup(name);
    if (value && !value->empty()) return value;
    return std::nullopt;
}

std::vector<std::string> splitColons(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    // The bound includes size() so that the last piece is handled like the others; "/a::b:/c"
    // gives "/a" and "/c", with the empty and the relative piece dropped.
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        // Only absolute folders: a relative one would depend on where we were started.
        if (end > start && list[start] == '/') out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> dataDirs(const std::function<std::optional<std::string>(const char*)>& lookup) {
    auto dirs = splitColons(nonEmpty(lookup, "XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share"));
    // Reached when the variable is set but holds no absolute folder, such as "share:data"; the
    // defaults then apply as if it were unset.
    if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
    return dirs;
}

std::string dataHome(const std::function<std::optional<std::string>(const char*)>& lookup) {
    // A relative XDG_DATA_HOME is ignored, and the folder is derived from the home directory
    // instead.
    if (auto home = nonEmpty(lookup, "XDG_DATA_HOME"); home && home->front() == '/') return *home;
    return files::joinPath(nonEmpty(lookup, "HOME").value_or(files::homeDirectory()), ".local/share");
}

}  // namespace

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text) {
    DesktopEntry entry;
    bool inGroup = false, seenGroup = false;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trimmed(text.substr(0, end));
        // The last line may lack a newline; end + 1 would then pass the end of the view, which
        // remove_prefix does not allow, hence the min.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            // The main group comes first; a second one of that name is not read again.
            if (inGroup && seenGroup) inGroup = false;
            seenGroup = seenGroup || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key(trimmed(line.substr(0, eq)));
        if (key.empty()) continue;
        // Blanks are trimmed before the escapes are resolved, so a value can keep a leading space
        // by writing it as \s. emplace leaves an existing key alone, which is what makes the first
        // value win.
        entry.values_.emplace(key, unescaped(trimmed(line.substr(eq + 1))));
    }
    if (!seenGroup) return std::nullopt;
    return entry;
}

std::optional<std::string> DesktopEntry::value(const std::string& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> DesktopEntry::localized(const std::string& key,
                                                   const std::vector<std::string>& locales) const {
    for (const auto& locale : locales) {
        // A localized key that is present but empty still counts as found and ends the search.
        if (auto found = value(key + "[" + locale + "]")) return found;
    }
    return value(key);
}

bool DesktopEntry::isShownApplication() const {
    // A missing Type compares unequal to "Application", so such an entry is not shown.
    return value("Type") == "Application" && !flag("Hidden") && !flag("NoDisplay");
}

std::optional<std::vector<std::string>> DesktopEntry::execArguments() const {
    const auto exec = value("Exec");
    if (!exec) return std::nullopt;
    return splitExec(*exec);
}

// Reads one character at a time, with `current` collecting the argument until a blank ends it. For
// example, app --x=%f "" %U 100%% gives "app", "--x=", an empty argument and "100%"; %U vanishes
// because its word had no text of its own.
std::optional<std::vector<std::string>> DesktopEntry::splitExec(std::string_view exec) {
    std::vector<std::string> out;
    std::string current;
    bool inWord = false;   // something of this argument has been read
    bool hasText = false;  // ... and it is more than field codes
    auto finish = [&] {
        if (inWord && hasText) out.push_back(current);
        current.clear();
        inWord = hasText = false;
    };
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
        } else if (c == '"') {
            inWord = hasText = true;  // "" is an empty argument
            bool closed = false;
            // Scanning starts after the opening quote and stops on the closing one without ending
            // the argument, so a"b c"d is the single argument "ab cd".
            for (++i; i < exec.size(); ++i) {
                if (exec[i] == '"') {
                    closed = true;
                    break;
                }
                // A backslash before any other character is not skipped and stays in the argument.
                // Together with the unescaping in parse, four backslashes inside quotes in the
                // file become two in the value and one here.
                if (exec[i] == '\\' && i + 1 < exec.size() &&
                    (exec[i + 1] == '"' || exec[i + 1] == '`' || exec[i + 1] == '$' || exec[i + 1] == '\\')) {
                    ++i;
                }
                current.push_back(exec[i]);
            }
            if (!closed) return std::nullopt;
        } else if (c == '%') {
            inWord = true;
            if (i + 1 < exec.size() && exec[i + 1] == '%') {
                current.push_back('%');
                hasText = true;
            }
            // For "%%" this skips the second percent sign, which would otherwise start another
            // field code. A lone "%" at the end has nothing to skip and is dropped.
            if (i + 1 < exec.size()) ++i;  // the code's letter, whatever it is
        } else {
            current.push_back(c);
            inWord = hasText = true;
        }
    }
    // The last argument has no blank after it, so it is closed here.
    finish();
    // An empty first argument, as from a leading "", leaves no program to run.
    if (out.empty() || out.front().empty()) return std::nullopt;
    return out;
}

// "sr_RS.UTF-8@latin" gives "sr_RS@latin", "sr_RS", "sr@latin" and "sr". The modifier is taken off
// before the codeset is cut at the dot, since it follows the codeset and would be lost with it.
std::vector<std::string> desktopLocaleCandidates(std::string_view locale) {
    std::string_view modifier;
    if (const size_t at = locale.find('@'); at != std::string_view::npos) {
        modifier = locale.substr(at + 1);
        locale = locale.substr(0, at);
    }
    locale = locale.substr(0, locale.find('.'));
    std::string_view lang = locale, country;
    if (const size_t us = locale.find('_'); us != std::string_view::npos) {
        lang = locale.substr(0, us);
        country = locale.substr(us + 1);
    }
    // Tested after the codeset is gone, so "C.UTF-8" also yields no candidates.
    if (lang.empty() || lang == "C" || lang == "POSIX") return {};
    std::vector<std::string> out;
    const std::string l(lang), c(country), m(modifier);
    if (!c.empty() && !m.empty()) out.push_back(l + "_" + c + "@" + m);
    if (!c.empty()) out.push_back(l + "_" + c);
    if (!m.empty()) out.push_back(l + "@" + m);
    out.push_back(l);
    return out;
}

std::string environmentMessagesLocale(const std::function<std::optional<std::string>(const char*)>& lookup) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = nonEmpty(lookup, name)) return *value;
    }
    return {};
}

std::vector<std::string> applicationFolders(const std::function<std::optional<std::string>(const char*)>& lookup) {
    std::vector<std::string> out;
    for (const auto& dir : dataDirs(lookup)) out.push_back(files::joinPath(dir, "applications"));
    out.push_back(files::joinPath(dataHome(lookup), "applications"));
    return out;
}

std::vector<std::string> iconFolders(const std::function<std::optional<std::string>(const char*)>& lookup) {
    std::vector<std::string> out{files::joinPath(dataHome(lookup), "icons")};
    for (const auto& dir : dataDirs(lookup)) out.push_back(files::joinPath(dir, "icons"));
    out.push_back("/usr/share/pixmaps");
    return out;
}

std::optional<std::string> findIconFile(const std::string& icon, const std::vector<std::string>& folders) {
    if (icon.empty()) return std::nullopt;
    if (icon.front() == '/') {
        if (files::exists(icon) && !files::isDirectory(icon)) return icon;
        return std::nullopt;
    }
    // A name, never a path: "../" must not walk out of the theme.
    if (icon.find('/') != std::string::npos || icon.front() == '.') return std::nullopt;
    // The order is the preference: the first size that has a file wins within a folder.
    static constexpr std::array<const char*, 11> kSizes{"64x64", "96x96", "128x128", "256x256", "512x512", "48x48",
                                                        "32x32", "24x24", "22x22",   "16x16",   "scalable"};
    static constexpr std::array<const char*, 3> kExtensions{".png", ".svg", ".xpm"};
    auto fileIn = [&](const std::string& dir) -> std::optional<std::string> {
        for (const char* extension : kExtensions) {
            const std::string path = files::joinPath(dir, icon + extension);
            if (files::exists(path) && !files::isDirectory(path)) return path;
        }
        return std::nullopt;
    };
    // Folders form the outer loop, so a 16x16 icon in an earlier folder beats a 64x64 one in a
    // later folder. The themed pass covers the whole list before any folder is searched directly.
    for (const auto& folder : folders) {
        for (const char* size : kSizes) {
            if (auto found = fileIn(files::joinPath(folder, std::string("hicolor/") + size + "/apps"))) return found;
        }
    }
    for (const auto& folder : folders) {
        if (auto found = fileIn(folder)) return found;
        // Pixmaps are often named with their extension.
        const std::string exact = files::joinPath(folder, icon);
        // The name with an extension added was tried first, so "app.png" gets here after
        // "app.png.png" and its like were not found.
        if (icon.find('.') != std::string::npos && files::exists(exact) && !files::isDirectory(exact)) return exact;
    }
    return std::nullopt;
}

}  // namespace platform
