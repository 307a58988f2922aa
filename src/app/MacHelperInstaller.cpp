/*
 * Installs the helper as a per-user service by comparing what is on disk and in the service
 * manager with what should be there, then changing only what differs. ensureInstalled checks the
 * paths, probes for a manager, writes the definition, asks for the current state, and then
 * registers and starts as needed. The manager commands go through tool, which adds the right
 * program, and run, which turns each outcome into one status where 0 means success. The two
 * managers differ only in file text, paths and command words, so the control flow is shared.
 * Without a reachable systemd user manager, only a login entry is written.
 */
#include "app/MacHelperInstaller.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "app/LaunchAtLogin.h"
#include "core/log/LumaroGestureLog.h"
#include "platform/Files.h"
#include "platform/UnicodeText.h"

namespace files = platform::files;

namespace {

std::string trimmed(const std::string& text) { return std::string(platform::trimmingWhiteSpace(text)); }

// The size check keeps "/" itself from becoming empty: "/home/u//" gives "/home/u", while "/"
// stays "/".
std::string homeWithoutSlash(std::string home) {
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

// Character data of an XML text: the two reserved characters, and the end of a CDATA section
// that may not appear in text. Any other path stays exactly as it is.
std::string xmlText(const std::string& text) {
    // A ">" is escaped only right after "]]": "a]]>b" becomes "a]]&gt;b", but "a>b" is unchanged.
    // The i >= 2 test must come before the compare, since i - 2 would otherwise wrap around and
    // compare would throw.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>' && i >= 2 && text.compare(i - 2, 2, "]]") == 0) {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

// A value that systemd expands for specifiers: "%" stands for itself only doubled.
std::string unitValue(const std::string& text) {
    // "/data/50%" becomes "/data/50%%", which systemd reads back as the first form.
    std::string out;
    for (const char c : text) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// One quoted word of a command line: quotes and back slashes escaped, specifiers and
// variables kept literal.
std::string unitCommandWord(const std::string& text) {
    // The surrounding quotes keep a path with spaces one word. A path a$b"c comes out as "a$$b\"c"
    // with its quotes.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

// Characters no definition can carry: in a unit, a line break or other control character would
// end the line early and let the rest of a path read as a directive of its own; XML has no way
// to write the C0 controls other than tab and the line breaks.
bool unrepresentable(const std::string& text, MacHelperInstaller::Manager manager) {
    // The bytes must be unsigned: as signed char, the bytes of non-ASCII UTF-8 text would be
    // negative, fall below 0x20 and get such paths refused.
    for (const unsigned char c : text) {
        if (manager == MacHelperInstaller::Manager::systemd && (c < 0x20 || c == 0x7F)) return true;
        if (manager == MacHelperInstaller::Manager::launchd && c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            return true;
        }
    }
    return false;
}

// Splits at the first "=" only, so a value may contain more of them. Lines without one are
// skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> properties(const std::string& output) {
    std::map<std::string, std::string> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = trimmed(line.substr(eq + 1));
    }
    return out;
}

}  // namespace

MacHelperInstaller::MacHelperInstaller(Environment environment) : env_(std::move(environment)) {
    // Normalized once here, so every path joined from the home folder later is spelled the same
    // way.
    env_.home = homeWithoutSlash(env_.home);
}

// The result must depend on nothing but the two arguments, because writeDefinitionIfNeeded
// compares it byte for byte with the installed file. Any change to this text, even in spacing,
// therefore causes a rewrite and a restart on the next ensureInstalled.
std::string MacHelperInstaller::plistContents(const std::string& helperPath, const std::string& home) {
    // Trimmed again because this method is static and may get a home folder that never passed
    // through the constructor.
    const std::string base = xmlText(homeWithoutSlash(home));
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "    <key>Label</key>\n"
           "    <string>com.lumaro.helper</string>\n"
           "    <key>ProgramArguments</key>\n"
           "    <array>\n"
           "        <string>" +
           xmlText(helperPath) +
           "</string>\n"
           "    </array>\n"
           "    <key>RunAtLoad</key>\n"
           "    <true/>\n"
           "    <key>KeepAlive</key>\n"
           "    <true/>\n"
           "    <key>ThrottleInterval</key>\n"
           "    <integer>5</integer>\n"
           "    <key>ProcessType</key>\n"
           "    <string>Background</string>\n"
           "    <key>StandardOutPath</key>\n"
           "    <string>" +
           base +
           "/Library/Logs/Corvix/helper-stdout.log</string>\n"
           "    <key>StandardErrorPath</key>\n"
           "    <string>" +
           base +
           "/Library/Logs/Corvix/helper-stderr.log</string>\n"
           "</dict>\n"
           "</plist>";
}

// The helper path and the log paths need different escaping. ExecStart is split into words, so its
// path is quoted; an append: path takes the rest of its line, so only "%" needs doubling. The
// restart delay of 5 s matches the ThrottleInterval in the plist.
std::string MacHelperInstaller::unitContents(const std::string& helperPath, const std::string& home) {
    const std::string base = unitValue(homeWithoutSlash(home));
    return "[Unit]\n"
           "Description=CorvixHelper, the watchdog helper of Lumaro\n"
           "\n"
           "[Service]\n"
           "ExecStart=" +
           unitCommandWord(helperPath) +
           "\n"
           "Restart=always\n"
           "RestartSec=5\n"
           "StandardOutput=append:" +
           base +
           "/Library/Logs/Corvix/helper-stdout.log\n"
           "StandardError=append:" +
           base +
           "/Library/Logs/Corvix/helper-stderr.log\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

// TryExec holds a plain path while Exec holds a command line, so each goes through its own encoder
// and the two must not be swapped.
std::string MacHelperInstaller::autostartContents(const std::string& helperPath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=CorvixHelper\n"
           "Comment=The watchdog helper of Lumaro\n"
           "TryExec=" +
           LaunchAtLogin::tryExecValue(helperPath) +
           "\n"
           "Exec=" +
           LaunchAtLogin::execValue(helperPath) +
           "\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string MacHelperInstaller::autostartPath() const {
    const std::string folder =
        env_.autostartFolder.empty() ? files::joinPath(env_.home, ".config/autostart") : env_.autostartFolder;
    return files::joinPath(folder, kAutostartName);
}

void MacHelperInstaller::installAutostart() {
    const std::string path = autostartPath();
    const std::string text = autostartContents(env_.helperPath);
    // An identical entry is left alone, so a normal start neither touches the file nor logs a
    // line.
    if (const auto current = files::readFile(path); current && *current == text) return;
    if (!files::createDirectories(files::parentPath(path), 0700) || !files::atomicWrite(path, text, 0644)) {
        LumaroGestureLog::write("🧯 小助手：写登录自启项失败（" + std::string(std::strerror(errno)) +
                                "）");
        return;
    }
    LumaroGestureLog::write("🧯 小助手：已写入登录自启项（" + path + "），下次登录时启动");
}

// Once a user manager runs the unit, an entry from a session without one would only start a
// second copy that gives way to the first.
void MacHelperInstaller::removeAutostart() {
    const std::string path = autostartPath();
    if (!files::exists(path)) return;
    if (files::removeFile(path))
        LumaroGestureLog::write("🧯 小助手：已由 systemd 用户单元接管 ⇒ 删掉登录自启项");
}

std::string MacHelperInstaller::definitionPath() const {
    if (env_.manager == Manager::launchd) {
        return files::joinPath(env_.home, "Library/LaunchAgents/com.lumaro.helper.plist");
    }
    return files::joinPath(env_.home, std::string(".config/systemd/user/") + kUnitName);
}

std::string MacHelperInstaller::definition() const {
    return env_.manager == Manager::launchd ? plistContents(env_.helperPath, env_.home)
                                            : unitContents(env_.helperPath, env_.home);
}

// For uid 501 the domain is "gui/501" and the target is "gui/501/com.lumaro.helper". Bootstrap
// takes the domain plus a file; the other launchctl commands take the target.
std::string MacHelperInstaller::domain() const { return "gui/" + std::to_string(env_.uid); }
std::string MacHelperInstaller::target() const { return domain() + "/" + label; }

// The status is -1 when the tool could not be launched, -2 when it ran out of time, the signal
// number when a signal ended it, and otherwise its exit code. A death by signal 9 and an exit code
// of 9 look the same, so callers should only compare with 0. The argument list must not be empty.
MacHelperInstaller::RunResult MacHelperInstaller::run(const std::vector<std::string>& arguments) {
    platform::ProcessRequest request;
    request.arguments = arguments;
    request.timeoutSeconds = kToolTimeout;
    request.mergeOutput = true;
    const auto result = env_.processes.run(request);
    if (!result.launched) {
        return {-1, result.launchError.empty() ? "launch failed" : result.launchError};
    }
    const auto& bytes = result.standardOutput;
    // Output that is not valid UTF-8 is dropped whole, as it may end up in a log line; the status
    // still counts.
    std::string output =
        platform::isValidUTF8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ? bytes : "";
    if (result.timedOut) {
        std::string command = arguments.front();
        for (size_t i = 1; i < arguments.size(); ++i) command += " " + arguments[i];
        LumaroGestureLog::write("🧯 小助手：`" + command + "`" + " 超过 " +
                                std::to_string(static_cast<int>(kToolTimeout)) +
                                "s 未返回 ⇒ 已强制结束（管道没等到 EOF 的那类卡死）");
        return {-2, std::move(output)};
    }
    return {result.termSignal != 0 ? result.termSignal : result.exitCode, std::move(output)};
}

// Takes the arguments by value because it puts the program in front: {"restart", kUnitName}
// becomes "/usr/bin/systemctl --user restart com.lumaro.helper.service".
MacHelperInstaller::RunResult MacHelperInstaller::tool(std::vector<std::string> arguments) {
    if (env_.manager == Manager::launchd) {
        arguments.insert(arguments.begin(), kLaunchctl);
    } else {
        arguments.insert(arguments.begin(), {kSystemctl, "--user"});
    }
    return run(arguments);
}

bool MacHelperInstaller::managerReachable() {
    if (env_.manager == Manager::launchd) return true;
    // A cheap command that needs a live user manager to answer. A missing systemctl (-1) or a
    // timeout (-2) counts as unreachable too, and leads to the login entry.
    const auto result = tool({"show-environment"});
    if (result.status == 0) return true;
    LumaroGestureLog::write(
        "🧯 小助手：没有可用的 systemd 用户管理器（systemctl --user show-environment 返回 " +
        std::to_string(result.status) + "）⇒ 改用登录自启项");
    return false;
}

// Registered and running are found separately, and either can hold without the other. A systemd
// unit that is active but disabled gives running true and registered false, so ensureInstalled
// still enables it.
MacHelperInstaller::Status MacHelperInstaller::print() {
    Status status;
    if (env_.manager == Manager::launchd) {
        status.result = tool({"print", target()});
        status.registered = status.result.status == 0;
        status.running = status.result.output.find("state = running") != std::string::npos;
        return status;
    }
    status.result = tool({"show", "-p", "LoadState", "-p", "ActiveState", "-p", "UnitFileState", kUnitName});
    const auto values = properties(status.result.output);
    auto value = [&](const char* key) {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    // A loaded unit that is not enabled would not start with the next login: not registered.
    status.registered =
        status.result.status == 0 && value("LoadState") == "loaded" && value("UnitFileState") == "enabled";
    status.running = value("ActiveState") == "active";
    // "systemctl show" can exit with 0 for a unit it does not know. Forcing 1 here makes status 0
    // mean registered, as it does for launchd.
    if (status.result.status == 0 && !status.registered) status.result.status = 1;
    return status;
}

MacHelperInstaller::RunResult MacHelperInstaller::bootstrap() {
    if (env_.manager == Manager::launchd) return tool({"bootstrap", domain(), definitionPath()});
    // Finds the unit by name, not by path, so the file must be written and the manager reloaded
    // first.
    return tool({"enable", "--now", kUnitName});
}

// Both forms also work on a helper that is already running: it is stopped and started again, which
// is how a changed definition gets a new process.
MacHelperInstaller::RunResult MacHelperInstaller::kickstart() {
    if (env_.manager == Manager::launchd) return tool({"kickstart", "-k", target()});
    return tool({"restart", kUnitName});
}

MacHelperInstaller::RunResult MacHelperInstaller::bootout() {
    if (env_.manager == Manager::launchd) return tool({"bootout", target()});
    return tool({"disable", "--now", kUnitName});
}

// True only when a new definition reached the disk. False covers both an unchanged file and a
// failed write; after a failure ensureInstalled goes on with whatever the manager already has.
bool MacHelperInstaller::writeDefinitionIfNeeded() {
    const std::string text = definition();
    const std::string path = definitionPath();
    if (const auto current = files::readFile(path); current && *current == text) return false;
    files::createDirectories(files::parentPath(path));
    // systemd opens the helper's logs itself and does not make their folder.
    if (env_.manager == Manager::systemd) files::createDirectories(files::joinPath(env_.home, "Library/Logs/Corvix"));
    if (!files::atomicWrite(path, text)) {
        LumaroGestureLog::write("🧯 小助手：写 LaunchAgent 失败（" + std::string(std::strerror(errno)) +
                                "）");
        return false;
    }
    LumaroGestureLog::write("🧯 小助手：已写入 LaunchAgent（" + path + "）");
    // systemd keeps parsed units in memory, so without a reload the later enable or restart would
    // work from the old text.
    if (env_.manager == Manager::systemd) tool({"daemon-reload"});
    return true;
}

void MacHelperInstaller::ensureInstalled() {
    // The directory test is needed because access with X_OK also succeeds on a folder that can be
    // searched.
    if (::access(env_.helperPath.c_str(), X_OK) != 0 || files::isDirectory(env_.helperPath)) {
        LumaroGestureLog::write(
            "🧯 小助手：bundle 里没有 CorvixHelper ⇒ 跳过安装（构建脚本应把它编进 Contents/MacOS/）");
        return;
    }
    // The home folder is checked as well because it is written into the log paths of the
    // definition.
    if (unrepresentable(env_.helperPath, env_.manager) || unrepresentable(env_.home, env_.manager)) {
        LumaroGestureLog::write(
            "🧯 小助手：路径里有控制字符，写不出有效的服务定义 ⇒ 跳过安装");
        return;
    }
    if (!managerReachable()) {
        installAutostart();
        return;
    }
    if (env_.manager == Manager::systemd) removeAutostart();
    // The file comes before the state query and bootstrap, since registering reads it from disk.
    const bool changed = writeDefinitionIfNeeded();
    const Status status = print();
    // Registering does not return: both outcomes go on to kickstart. After a failed bootstrap that
    // still helps when the service was there all along, for instance when print had timed out.
    if (!status.registered) {
        const auto registered = bootstrap();
        if (registered.status == 0) {
            LumaroGestureLog::write("🧯 小助手：已注册为 LaunchAgent（开机自启、崩溃自愈）");
        } else {
            LumaroGestureLog::write("🧯 小助手：bootstrap 失败（" + trimmed(registered.output) + "）");
        }
    } else if (status.running && !changed) {
        // The only path that leaves a running helper undisturbed; a changed definition or a
        // stopped helper goes on to the restart.
        LumaroGestureLog::write(
            "🧯 小助手：已在运行且配置未变 ⇒ 保持在线，不中断恢复连接");
        return;
    }
    const auto started = kickstart();
    if (started.status == 0) return;
    // Asks again because a failed kickstart alone does not show that the service is gone; only an
    // unregistered one is logged as not started.
    if (!print().registered) {
        LumaroGestureLog::write("🧯 小助手：未能启动（" + trimmed(started.output) + "）");
    } else {
        LumaroGestureLog::write("🧯 小助手：已在运行（kickstart 返回 " + std::to_string(started.status) +
                                "，但服务在位）");
    }
}

// An enabled unit whose ActiveState is "inactive" still gives true, so this does not show that a
// helper process is alive.
bool MacHelperInstaller::isRunning() { return print().registered; }

void MacHelperInstaller::uninstall() {
    // The service is stopped and deregistered while its definition still exists; the reload after
    // the removal makes systemd forget the unit.
    bootout();
    files::removeFile(definitionPath());
    if (env_.manager == Manager::systemd) tool({"daemon-reload"});
    LumaroGestureLog::write("🧯 小助手：已卸载（LaunchAgent 已移除）");
}
