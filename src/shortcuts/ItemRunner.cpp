/*
 * Turns an item into a built-in action or a child process and words the outcome as a reply. A real
 * run goes through launchAndReport into the waiting_ queue, where drainSlot takes it and
 * runLaunched sends the result to the peer; a test run goes through capture and runProcess while
 * the caller waits. Both build the child with request and clean its output with decodedOutput and
 * shortened. gateLock_ covers waiting_ and slotBusy_ and is not held while a child runs.
 */
#include "shortcuts/ItemRunner.h"

#include <pwd.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/Files.h"
#include "platform/UnicodeText.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

std::string trimmed(std::string_view text) { return std::string(platform::trimmingWhiteSpace(text)); }

std::string trimmedBlanks(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    // Text of blanks alone must return here, because substr with npos as its start throws.
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// Reads a list of folders, one to a line. A file that cannot be read counts as an empty list, so
// childEnvironment needs no check of its own.
std::vector<std::string> pathLines(const std::string& file) {
    std::vector<std::string> lines;
    auto text = platform::files::readFile(file, 1u << 20);
    if (!text) return lines;
    size_t start = 0;
    while (start <= text->size()) {
        size_t end = text->find('\n', start);
        // The last line may lack a line feed; end then becomes the size, and start moves past it,
        // which ends the loop. A final line feed yields one more empty piece, which the test below
        // drops.
        if (end == std::string::npos) end = text->size();
        std::string line = trimmedBlanks(std::string_view(*text).substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string replacedNewlines(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += " / ";
        } else {
            out += c;
        }
    }
    return out;
}

std::shared_ptr<ChildItemRunner> ChildItemRunner::make(Environment environment) {
    return std::shared_ptr<ChildItemRunner>(new ChildItemRunner(std::move(environment)));
}

// A serial queue runs one job at a time, so the number of queues is the limit on launched children
// running together. slotBusy_ has one flag for each queue, at the same index.
ChildItemRunner::ChildItemRunner(Environment environment) : env_(std::move(environment)) {
    for (int i = 0; i < kConcurrentChildren; ++i) {
        slots_.push_back(env_.executor.makeSerialQueue(kShellQueueLabel, platform::Priority::utility));
    }
    slotBusy_.assign(slots_.size(), false);
}

std::string ChildItemRunner::runItem(const ShortcutsCenterItem& item) {
    if (item.kind == "builtin") {
        const std::string tag = item.builtin.value_or("");
        std::vector<std::string> apps;
        // A stored list wins even when it is empty; only a tag without one falls back to the
        // item's own apps.
        if (auto stored = env_.appList ? env_.appList(tag) : std::nullopt) {
            apps = std::move(*stored);
        } else if (item.apps) {
            apps = *item.apps;
        }
        if (!env_.builtins) return "认不出的内置指令「" + tag + "」";
        return env_.builtins->run(item, tag, apps);
    }
    if (item.kind == "system") return runSystem(item.systemName.value_or(""));
    if (item.kind == "shell") return runShell(item.script.value_or(""));
    if (item.kind == "applescript") return runAppleScript(item.script.value_or(""));
    return "认不出的类型「" + item.kind + "」，没有执行";
}

// Uses capture where runItem uses launchAndReport, so the caller gets the real result but is
// blocked until the child ends or testTimeout passes. A built-in starts no child here and takes
// the same way as a real run.
std::string ChildItemRunner::testRun(const ShortcutsCenterItem& item) {
    if (item.kind == "shell") {
        auto invocation = shellInvocation(item.script.value_or(""), platform::files::isExecutableFile);
        return capture(invocation.path, invocation.args, item.kind);
    }
    if (item.kind == "applescript") return capture(kOsascript, {"-e", item.script.value_or("")}, item.kind);
    if (item.kind == "system") {
        const std::string name = trimmed(item.systemName.value_or(""));
        if (name.empty()) return "还没填 macOS 快捷指令的名字";
        if (!shortcutsToolInstalled()) return "这台 Mac 没有 /usr/bin/shortcuts（需要 macOS 12 或更高）";
        return capture(kShortcutsTool, {"run", name}, item.kind);
    }
    if (item.kind == "builtin") return runItem(item);
    return "认不出的类型「" + item.kind + "」";
}

bool ChildItemRunner::shortcutsToolInstalled() const {
    return platform::files::isExecutableFile(env_.tools.resolve(kShortcutsTool));
}

std::string ChildItemRunner::runSystem(const std::string& rawName) {
    const std::string name = trimmed(rawName);
    if (name.empty()) return "还没填 macOS 快捷指令的名字";
    if (!shortcutsToolInstalled()) return "这台 Mac 没有 /usr/bin/shortcuts（需要 macOS 12 或更高）";
    // The name is one argument and passes through no shell, so blanks and quotes in it need no
    // escaping. It also serves as the label in the replies.
    return launchAndReport(kShortcutsTool, {"run", name}, name);
}

std::string ChildItemRunner::runShell(const std::string& script) {
    if (trimmed(script).empty()) return "脚本是空的";
    auto invocation = shellInvocation(script, platform::files::isExecutableFile);
    return launchAndReport(invocation.path, invocation.args, "Shell 脚本");
}

std::string ChildItemRunner::runAppleScript(const std::string& script) {
    if (trimmed(script).empty()) return "脚本是空的";
    // hint compares the label with exactly "AppleScript"; another label here would lose the note
    // about the permission.
    return launchAndReport(kOsascript, {"-e", script}, "AppleScript");
}

// Honours a "#!" line by passing the script as text and not as a file: "#!/bin/bash -e" gives
// /bin/bash with "-e", "-c" and the whole script. The first line can stay in, as a shell reads it
// as a comment. Without a usable "#!" line the script goes to zsh as a login shell.
ChildItemRunner::Invocation ChildItemRunner::shellInvocation(
    const std::string& script, const std::function<bool(const std::string&)>& isExecutable) {
    // With no line feed, find gives npos and substr takes the whole script.
    const std::string first = trimmedBlanks(std::string_view(script).substr(0, script.find('\n')));
    if (first.starts_with("#!")) {
        std::vector<std::string> pieces;
        std::string_view rest = std::string_view(first).substr(2);
        size_t start = 0;
        while (start <= rest.size()) {
            size_t end = rest.find(' ', start);
            if (end == std::string_view::npos) end = rest.size();
            // Empty pieces are skipped, so "#! /bin/sh" and doubled blanks work too.
            if (end > start) pieces.emplace_back(rest.substr(start, end - start));
            start = end + 1;
        }
        // The test also keeps front() from being called on an empty list, as for a bare "#!". An
        // interpreter that is not executable here falls back to zsh.
        if (!pieces.empty() && isExecutable(pieces.front())) {
            Invocation invocation{pieces.front(), {pieces.begin() + 1, pieces.end()}};
            invocation.args.push_back("-c");
            invocation.args.push_back(script);
            return invocation;
        }
    }
    return {"/bin/zsh", {"-lc", script}};
}

std::string ChildItemRunner::hint(int status, const std::string& output, const std::string& label) {
    // 126 and 127 are the codes shells use for these two failures. They are tested before the
    // label, so they apply to every kind of child.
    if (status == 126) return "\n\n提示：126 = 文件不可执行（缺少 +x 权限）。";
    if (status == 127) {
        return "\n\n提示：127 = 找不到命令。脚本里若用了 brew / node / npm 之类，先在「试跑」里执行 `which brew` "
               "看看路径对不对。";
    }
    if (label == "AppleScript" &&
        (output.find("-1743") != std::string::npos ||
         platform::lowercased(output).find("not allowed to send apple events") != std::string::npos)) {
        return "\n\n提示：这是「自动化」权限被拒（-1743）。请到 系统设置 › 隐私与安全性 › 自动化，勾选 Corvix "
               "对目标 App 的控制，然后重试。";
    }
    return {};
}

// Starts from this process's own variables, rebuilds PATH, sets HOME and fills gaps in the others.
// An app started from the desktop often has a much shorter PATH than a terminal, so the usual tool
// folders are added.
std::map<std::string, std::string> ChildItemRunner::childEnvironment(const std::string& systemRoot) {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        // Splits at the first '=', so "A=b=c" gives the value "b=c". emplace keeps the first of
        // two entries with the same name.
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    const std::string home = platform::files::homeDirectory();
    const std::string etc = platform::files::joinPath(systemRoot, "etc");

    std::vector<std::string> folders = pathLines(platform::files::joinPath(etc, "paths"));
    const std::string pathsD = platform::files::joinPath(etc, "paths.d");
    std::vector<std::string> entries;
    std::error_code error;
    // With an error_code a missing or unreadable folder ends the loop instead of throwing, and
    // PATH is built from the remaining sources.
    for (std::filesystem::directory_iterator it(pathsD, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path().filename().string());
    }
    // A directory is listed in no fixed order; sorting keeps the order of PATH the same from run
    // to run.
    std::sort(entries.begin(), entries.end());
    for (const auto& name : entries) {
        auto lines = pathLines(platform::files::joinPath(pathsD, name));
        folders.insert(folders.end(), lines.begin(), lines.end());
    }
    // The order of folders is the order of search: the paths files come first, then these, the
    // user's own folders, the system folders and at last the inherited PATH.
    for (const char* folder : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
        folders.emplace_back(folder);
    }
    folders.push_back(home + "/.local/bin");
    folders.push_back(home + "/bin");
    for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) folders.emplace_back(folder);
    if (auto inherited = env.find("PATH"); inherited != env.end()) {
        size_t start = 0;
        const std::string& text = inherited->second;
        while (start <= text.size()) {
            size_t end = text.find(':', start);
            if (end == std::string::npos) end = text.size();
            // An empty piece in PATH stands for the current folder and is left out.
            if (end > start) folders.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    std::set<std::string> seen;
    std::string path;
    for (const auto& folder : folders) {
        // Only the first place of a folder counts. If "/usr/bin" came from the paths file, its
        // later copies from the fixed list and the inherited PATH are skipped and its earlier rank
        // stays.
        if (folder.empty() || !seen.insert(folder).second) continue;
        if (!path.empty()) path += ':';
        path += folder;
    }
    env["PATH"] = path;
    env["HOME"] = home;
    const passwd* user = ::getpwuid(::getuid());
    // getpwuid gives null for a user without an entry. The name is copied because the record lies
    // in storage that later calls may overwrite.
    const std::string login = user && user->pw_name ? user->pw_name : "";
    for (const char* key : {"USER", "LOGNAME"}) {
        // The [] operator creates a missing variable, so unset and empty are treated alike. TMPDIR
        // below is filled only when it is absent.
        if (env[key].empty()) env[key] = login;
    }
    if (env["SHELL"].empty()) env["SHELL"] = "/bin/zsh";
    if (!env.count("TMPDIR")) env["TMPDIR"] = platform::files::temporaryDirectory();
    if (env["LANG"].empty()) {
        const icu::Locale& locale = icu::Locale::getDefault();
        std::string language = locale.getLanguage();
        std::string region = locale.getCountry();
        // "de" and "DE" give "de_DE.UTF-8"; a locale with neither part gives "en_US.UTF-8".
        env["LANG"] = (language.empty() ? "en" : language) + "_" + (region.empty() ? "US" : region) + ".UTF-8";
    }
    return env;
}

platform::ProcessRequest ChildItemRunner::request(const std::string& path, const std::vector<std::string>& args,
                                                  double timeout, double outputWait) const {
    platform::ProcessRequest request;
    // The program comes first in the list and the arguments follow unchanged, so nothing is split
    // or quoted again.
    request.arguments.push_back(path);
    request.arguments.insert(request.arguments.end(), args.begin(), args.end());
    request.timeoutSeconds = timeout;
    request.environment = childEnvironment(env_.systemRoot);
    request.workingDirectory = platform::files::homeDirectory();
    // Both callers read standard output only, so error text has to be merged into it to appear in
    // a reply.
    request.mergeOutput = true;
    request.outputLimit = kOutputLimit;
    request.terminateGraceSeconds = kTerminateGrace;
    request.outputWaitAfterExitSeconds = outputWait;
    return request;
}

std::string ChildItemRunner::decodedOutput(std::string bytes) {
    // A cap can end inside a character: drop the cut one so the rest still counts as text.
    size_t cut = bytes.size();
    size_t back = 0;
    // Steps back over continuation bytes (10xxxxxx) until cut stands just after the lead byte.
    // Output below the limit was not capped and is left alone.
    while (bytes.size() >= kOutputLimit && cut > 0 && back < 4 &&
           (static_cast<unsigned char>(bytes[cut - 1]) & 0xC0) == 0x80) {
        --cut;
        ++back;
    }
    if (bytes.size() >= kOutputLimit && cut > 0) {
        const auto lead = static_cast<unsigned char>(bytes[cut - 1]);
        const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Compares the length the lead byte promises with the bytes present. An end of E4 BD has
        // back 1 and need 3, more than 2, so both bytes go; E4 BD A0 has back 2 and stays whole.
        if (need > 1 && need > back + 1) bytes.resize(cut - 1);
    }
    if (!platform::isValidUTF8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return {};
    return bytes;
}

std::string ChildItemRunner::shortened(const std::string& text, const std::string& marker) {
    const auto prefix = platform::prefixOfCharacters(text, kReplyCharacters);
    // The limit counts characters, while both sizes here are bytes. That still works, because the
    // prefix is as long as the text only when nothing was cut.
    if (prefix.size() >= text.size()) return text;
    return std::string(prefix) + marker;
}

// Waits for the child and folds every ending into one number. The negative values stand for
// endings without an exit status, so they cannot clash with the codes 0 to 255.
std::pair<int, std::string> ChildItemRunner::runProcess(const std::string& path, const std::vector<std::string>& args,
                                                        double timeout) {
    auto result = env_.processes.run(request(path, args, timeout, kProcessOutputWait));
    if (!result.launched) return {-1, "启动失败：" + path};
    std::string output = decodedOutput(std::move(result.standardOutput));
    if (result.timedOut) return {-2, std::move(output)};
    // A child ended by a signal reports the signal's number, so signal 9 shows as code 9 and
    // counts as a failure.
    const int status = result.termSignal != 0 ? result.termSignal : result.exitCode;
    return {status, std::move(output)};
}

std::string ChildItemRunner::capture(const std::string& path, const std::vector<std::string>& args,
                                     const std::string& kind) {
    auto [status, raw] = runProcess(path, args, env_.testTimeout);
    const std::string output = shortened(trimmed(raw), "…（输出被截断）");
    // Must come before the test for other non-zero codes, which would report the time-out as exit
    // code -2. A child that did not start has -1 and does go there, with runProcess's message as
    // its output.
    if (status == -2) return "⏱ 试跑超时（20 秒）——脚本可能卡住不动了";
    if (status != 0) {
        // The kind is lower case, while hint expects the label "AppleScript", hence the
        // translation.
        return "❌ 试跑失败（退出码 " + std::to_string(status) + "）：\n" + (output.empty() ? "（没有输出）" : output) +
               hint(status, output, kind == "applescript" ? "AppleScript" : "");
    }
    if (output.empty()) return "✅ 试跑成功（没有任何输出）";
    return "✅ 试跑成功：\n" + output;
}

std::string ChildItemRunner::launchAndReport(std::string path, std::vector<std::string> args, std::string label) {
    // The job is kept in waiting_, which this object owns; a strong reference in it would keep the
    // object alive through its own queue.
    auto weak = weak_from_this();
    auto job = [weak, path, args, label] {
        if (auto self = weak.lock()) self->runLaunched(path, args, label);
    };
    {
        std::lock_guard guard(gateLock_);
        // The count and the push below share one lock, so two callers cannot both take the last
        // place. Running children are not counted: 64 may wait while four run.
        if (waiting_.size() >= kMaxWaitingChildren) {
            const auto waiting = static_cast<long long>(waiting_.size());
            LumaroGestureLog::write("快捷指令中心：已有 " + std::to_string(waiting) + " 个子进程在排队，「" +
                                        LumaroGestureLog::escaped(label) + "」没有启动",
                                    false);
            return LMFormat("Mac 正忙（还有 %@ 条没跑完），这条先跳过了", {waiting});
        }
        waiting_.push_back(std::move(job));
        // Wakes one idle slot at most. When all are busy nothing is lost, because a slot looks at
        // waiting_ again under this lock before it marks itself idle.
        for (size_t slot = 0; slot < slots_.size(); ++slot) {
            if (slotBusy_[slot]) continue;
            slotBusy_[slot] = true;
            slots_[slot]->async([weak, slot] {
                if (auto self = weak.lock()) self->drainSlot(slot);
            });
            break;
        }
    }
    return "已启动「" + label + "」，跑完会再回一条结果";
}

// Runs on the slot's own queue and takes jobs, oldest first, until none is left.
void ChildItemRunner::drainSlot(size_t slot) {
    while (true) {
        std::function<void()> job;
        {
            std::lock_guard guard(gateLock_);
            if (waiting_.empty()) {
                // The flag is cleared under the same lock that found the queue empty. With a gap
                // between the two, a job pushed there would see a busy slot, wake nobody and wait
                // for the next launch.
                slotBusy_[slot] = false;
                return;
            }
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // Runs without the lock; otherwise launchAndReport and the other slots would be blocked
        // for as long as the child runs.
        job();
    }
}

size_t ChildItemRunner::waitingChildren() const {
    std::lock_guard guard(gateLock_);
    return waiting_.size();
}

// Holds its slot until the child ends or runTimeout passes, then words the result and sends it.
// The caller of launchAndReport has had its answer long before, so the peer is the only one told.
void ChildItemRunner::runLaunched(const std::string& path, const std::vector<std::string>& args,
                                  const std::string& label) {
    auto result = env_.processes.run(request(path, args, env_.runTimeout, kRunOutputWait));
    std::string text;
    // result.launched is tested first, as the time-out and the status mean something only for a
    // child that started.
    if (!result.launched) {
        text = "❌ 「" + label + "」启动失败：" + result.launchError;
    } else if (result.timedOut) {
        text = "⏱ 「" + label + "」跑了 60 秒还没结束，已中止（多半是在等输入或开着的窗口）";
    } else {
        const std::string output =
            shortened(trimmed(decodedOutput(std::move(result.standardOutput))), "…（输出已截断）");
        const int status = result.termSignal != 0 ? result.termSignal : result.exitCode;
        if (status != 0) {
            text = "❌ 「" + label + "」退出码 " + std::to_string(status) + "：\n" +
                   (output.empty() ? "（没有输出）" : output) + hint(status, output, label);
        } else if (!output.empty()) {
            text = "✅ 「" + label + "」执行成功：\n" + output;
        } else {
            text = "✅ 「" + label + "」执行成功（没有任何输出）";
        }
    }
    // The log line has to be written before text is moved into the envelope below. Line feeds are
    // replaced so that a reply of several lines stays one log entry.
    LumaroGestureLog::write("快捷指令中心：脚本回执「" + LumaroGestureLog::escaped(label) + "」→ " +
                                LumaroGestureLog::escaped(replacedNewlines(text), 2048),
                            false);
    ShortcutsCenterEnvelope envelope;
    envelope.op = "ack";
    // The second ack carries the items as they are now, not as they were when the child was
    // launched.
    if (env_.allItems) envelope.items = env_.allItems();
    envelope.ok = true;
    envelope.message = std::move(text);
    if (env_.sendToPeer) env_.sendToPeer(LumaroMessage::shortcutsCenter(std::move(envelope)));
}
