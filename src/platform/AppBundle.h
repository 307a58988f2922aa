#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

// The running app's bundle: on Linux the folder of the running program, with the Info.plist
// the build writes beside it. An installed copy reads its Info.plist from "../share/lumaro"
// beside its bin/ folder and has no bundle folder of its own to swap.
class AppBundle {
public:
    virtual ~AppBundle() = default;
    // The bundle folder; nothing when the app does not run from one (no Info.plist).
    virtual std::optional<std::string> path() const = 0;
    virtual std::optional<std::string> identifier() const { return textValue("CFBundleIdentifier"); }
    virtual std::optional<std::string> shortVersion() const { return textValue("CFBundleShortVersionString"); }
    // The build's own version, the short one and where the build comes from ("0.1.0+git…").
    virtual std::optional<std::string> buildVersion() const { return textValue("CFBundleVersion"); }
    // The text under `key` of the information property list, read afresh; nothing when the key
    // is missing or holds no text.
    virtual std::optional<std::string> textValue(const std::string& key) const = 0;
};

// The folder of the running program.
class ProcessAppBundle final : public AppBundle {
public:
    std::optional<std::string> path() const override;
    std::optional<std::string> textValue(const std::string& key) const override;

    // The text values of the Info.plist in `folder`; nothing when it is missing or unreadable.
    static std::optional<std::map<std::string, std::string>> readInfo(const std::string& folder);
    // Where a program in `programFolder` finds its Info.plist: that folder itself (a build),
    // else "../share/lumaro" (an install); nothing when neither holds one.
    static std::optional<std::string> infoFolder(const std::string& programFolder);
    // `programFolder` when it is a bundle (its Info.plist beside the program); an installed
    // bin/ is shared with other programs and never one.
    static std::optional<std::string> bundleFolder(const std::string& programFolder);
};

// Fixed values that tests set.
class SimAppBundle final : public AppBundle {
public:
    std::optional<std::string> bundlePath;
    std::map<std::string, std::string> info;

    std::optional<std::string> path() const override { return bundlePath; }
    std::optional<std::string> textValue(const std::string& key) const override {
        const auto it = info.find(key);
        if (it == info.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace platform
