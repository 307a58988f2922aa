#pragma once

#include <functional>
#include <string>

// The login item that starts the app when the user logs in: a desktop entry in the user's
// autostart folder that runs this executable.
class LaunchAtLogin {
public:
    // The login-item service's status values.
    enum Status : int { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    struct Environment {
        // "$XDG_CONFIG_HOME/autostart" (default "~/.config/autostart").
        std::string autostartFolder;
        // The executable the entry runs.
        std::string executablePath;
        // Opens the login items' settings.
        std::function<void()> openLoginItems{};
    };

    explicit LaunchAtLogin(Environment environment) : environment_(std::move(environment)) {}
    // The real folder and this process's executable.
    static LaunchAtLogin& shared();
    // "$XDG_CONFIG_HOME/autostart", else "~/.config/autostart".
    static std::string defaultAutostartFolder();

    std::string entryPath() const;
    int status() const;
    bool isEnabled() const { return status() == enabled; }
    bool requiresApprovalNow() const { return status() == requiresApproval; }
    static std::string statusText(int status);
    std::string statusText() const { return statusText(status()); }
    // Registers or removes the entry; true when it is enabled afterwards.
    bool setEnabled(bool enable);

    // The desktop entry's Exec value for `path`: quoted when it holds a blank or a character
    // the entry format reserves.
    static std::string execValue(const std::string& path);
    // Its TryExec value: the path as a plain string of the format, so a desktop skips the entry
    // once the program is gone.
    static std::string tryExecValue(const std::string& path);

private:
    // Empty on success, else why not.
    std::string registerEntry();
    std::string unregisterEntry();

    Environment environment_;
};
