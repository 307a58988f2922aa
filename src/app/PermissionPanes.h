#pragma once

#include <string>

#include "platform/ChildProcess.h"

// Opens the system settings at a privacy anchor: the settings address through the desktop's
// opener, and, when it refuses, the settings script.
class PermissionPanes {
  public:
    static constexpr const char* kDefaultFallbackPane = "com.apple.preference.security";

    explicit PermissionPanes(platform::ProcessRunner& processes) : processes_(processes) {}
    static PermissionPanes& shared();

    void open(const std::string& anchor, const std::string& fallbackPaneID = kDefaultFallbackPane);
    // The login items' settings.
    void openLoginItems();

    // The five lines that reveal `anchor` in `paneID`.
    static std::string revealScript(const std::string& anchor, const std::string& paneID);
    static std::string loginItemsScript();

  private:
    // True when the opener took the address.
    bool openAddress(const std::string& address);
    // Empty on success, else the error's description.
    std::string runScript(const std::string& script);

    platform::ProcessRunner& processes_;
};
