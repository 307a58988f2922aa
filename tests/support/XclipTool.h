#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/ToolPaths.h"

// The `xclip` tool on a test's private display, as another program that copies and pastes.
namespace lumaro::test::xclip {

inline constexpr const char* path = "/usr/bin/xclip";

inline bool available() { return ::access(path, X_OK) == 0; }

// Copies `bytes` to CLIPBOARD as `target`. xclip leaves a child of its own behind that owns the
// selection until another program takes it or the display goes away; its output goes nowhere,
// so no pipe of ours is held open by it.
inline bool copy(const std::string& display, const std::string& bytes, const std::string& target = "UTF8_STRING") {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(in[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::execl(path, "xclip", "-i", "-selection", "clipboard", "-t", target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(in[1], bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return written == bytes.size() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What CLIPBOARD holds as `target`, as xclip reads it; nothing when it fails.
inline std::optional<std::string> paste(const std::string& display, const std::string& target = "UTF8_STRING") {
    platform::ToolPaths tools;
    platform::PosixProcessRunner runner(tools);
    platform::ProcessRequest request;
    request.arguments = {path, "-o", "-selection", "clipboard", "-t", target};
    request.environment = {{"DISPLAY", display}};
    request.timeoutSeconds = 10;
    auto result = runner.run(request);
    if (!result.succeeded()) return std::nullopt;
    return result.standardOutput;
}

}  // namespace lumaro::test::xclip
