/*
 * Turns starting at login on and off by writing or deleting one desktop entry. No state is cached:
 * status() looks at the disk on each call, and setEnabled() reads it before acting, to decide
 * whether there is work, and again afterwards, to report what was reached. The private register
 * and unregister steps return an error text, empty on success, which setEnabled() logs and does
 * not pass on.
 */
#include "app/LaunchAtLogin.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/PermissionPanes.h"
#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/Files.h"

namespace fs = platform::files;

namespace {
// Writing, testing and removing all use this one name; changing it would leave entries already
// written under the old name behind. Desktops look for the .desktop suffix.
constexpr const char* kEntryName = "com.lumaro.mac.desktop";

std::string ownExecutable() {
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // failure gives an empty path, which status() reports as notFound.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}
}  // namespace

LaunchAtLogin& LaunchAtLogin::shared() {
    // Allocated once and not deleted, so it stays usable while other static objects are being
    // destroyed.
    static LaunchAtLogin* instance = [] {
        return new LaunchAtLogin(
            Environment{defaultAutostartFolder(), ownExecutable(), [] { PermissionPanes::shared().openLoginItems(); }});
    }();
    return *instance;
}

std::string LaunchAtLogin::defaultAutostartFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as unset.
    const std::string base = config && *config ? std::string(config) : fs::inHome(".config");
    return fs::joinPath(base, "autostart");
}

std::string LaunchAtLogin::entryPath() const { return fs::joinPath(environment_.autostartFolder, kEntryName); }

int LaunchAtLogin::status() const {
    // The program is checked before the entry, so an entry whose program has gone reads as
    // notFound, not enabled.
    if (environment_.executablePath.empty() || !fs::exists(environment_.executablePath)) return notFound;
    // Only the presence of the file counts; its contents are not read.
    return fs::exists(entryPath()) ? enabled : notRegistered;
}

std::string LaunchAtLogin::statusText(int status) {
    switch (status) {
        case notRegistered:
            return LMText("已关闭");
        case enabled:
            return LMText("已开启");
        case requiresApproval:
            return LMText("待系统允许");
        case notFound:
            return LMText("不可用（App 未就位）");
        default:
            return LMText("未知");
    }
}

std::string LaunchAtLogin::execValue(const std::string& path) {
    // The entry format splits Exec at blanks; a quoted argument escapes the four characters
    // that stay special inside quotes, and "%" is doubled everywhere as a field code.
    bool needsQuotes = path.empty();
    std::string inner;
    for (const char c : path) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'' || c == '\\' || c == '>' || c == '<' ||
            c == '~' || c == '|' || c == '&' || c == ';' || c == '$' || c == '*' || c == '?' || c == '#' || c == '(' ||
            c == ')' || c == '`')
            needsQuotes = true;
        // All four escaped characters are also in the list above, so a backslash is added only
        // where quotes will follow. For example, /opt/my app$1/100% becomes "/opt/my
        // app\$1/100%%": the blank and the $ ask for quotes, the $ gains a backslash and the % is
        // doubled. A % alone asks for no quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') inner += '\\';
        if (c == '%') inner += '%';
        inner += c;
    }
    // An empty path comes out as a pair of quotes, which keeps it an argument.
    return needsQuotes ? "\"" + inner + "\"" : inner;
}

std::string LaunchAtLogin::tryExecValue(const std::string& path) {
    // A plain string of the entry format: only its own escapes, no quoting.
    std::string out;
    // Unlike in Exec, a % stays single here and a blank needs nothing.
    for (const char c : path) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

std::string LaunchAtLogin::registerEntry() {
    if (status() == notFound) return "找不到 App 的可执行文件";
    if (!fs::createDirectories(environment_.autostartFolder, 0700))
        return std::string("建不了 autostart 目录：") + std::strerror(errno);
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Lumaro\n"
        "TryExec=" +
        tryExecValue(environment_.executablePath) +
        "\n"
        "Exec=" +
        execValue(environment_.executablePath) +
        "\n"
        "X-GNOME-Autostart-enabled=true\n";
    if (!fs::atomicWrite(entryPath(), entry, 0644)) return std::string("写不了登录项：") + std::strerror(errno);
    return {};
}

std::string LaunchAtLogin::unregisterEntry() {
    // A failed removal counts as an error only if the entry is still there, so removing one that
    // is already gone succeeds.
    if (!fs::removeFile(entryPath()) && fs::exists(entryPath()))
        return std::string("删不掉登录项：") + std::strerror(errno);
    return {};
}

bool LaunchAtLogin::setEnabled(bool enable) {
    const int before = status();
    if (enable) {
        // An entry that is already there is left as it stands, not rewritten. With the program
        // missing, registerEntry() is still called and returns the reason for the log.
        if (before != enabled) {
            if (const auto error = registerEntry(); !error.empty())
                LumaroGestureLog::write("面板：开机自动启动注册失败 —— " + error +
                                        "（常见原因：App 不在 /Applications 里运行，或签名/公证不完整）");
        }
    } else if (before == enabled || status() == requiresApproval) {
        if (const auto error = unregisterEntry(); !error.empty())
            LumaroGestureLog::write("面板：开机自动启动取消失败 —— " + error +
                                    "（常见原因：App 不在 /Applications 里运行，或签名/公证不完整）");
    }
    const int after = status();
    std::string line =
        std::string("面板：开机自动启动") + (enable ? "开启" : "关闭") + " → 系统状态「" + statusText(after) + "」";
    if ((enable && after != enabled) || (!enable && after == enabled))
        line += "（未达到预期 ⇒ 若为 .requiresApproval 需用户去系统设置点一次允许）";
    LumaroGestureLog::write(line);
    if (enable && status() == requiresApproval) {
        LumaroGestureLog::write("面板：开机自动启动**待系统允许** ⇒ 打开「系统设置 → 通用 → 登录项」请用户点一下");
        if (environment_.openLoginItems) environment_.openLoginItems();
    }
    // This is the state reached, not whether the call worked: switching off successfully returns
    // false.
    return after == enabled;
}
