/*
 * Starts from built-in defaults, lays the settings file over them and turns the result into a
 * command line. The file is applied whole or not at all: parse works on its own copy of the base,
 * and one bad value rejects everything. In that case load moves the file aside, logs the reason
 * and returns the untouched base.
 */
#include "helper/HelperSettings.h"

#include <nlohmann/json.hpp>

#include "helper/HelperConstants.h"
#include "helper/HelperFiles.h"
#include "helper/HelperLog.h"

namespace corvix {

HelperSettings::LaunchPlan HelperSettings::launchPlan() const {
    LaunchPlan plan;
    plan.argv = launchCommand;
    plan.argv.push_back(appPath);
    // Judged by launchCommand, not argv, which is never empty here. With "/usr/bin/open" and "-a"
    // the app path becomes the third argument and the plan is not detached.
    plan.detached = launchCommand.empty();
    return plan;
}

HelperSettings HelperSettings::defaults(const std::string& helperExecutable) {
    HelperSettings settings;
    settings.candidatePorts.assign(corvix::candidatePorts.begin(), corvix::candidatePorts.end());
#if defined(__APPLE__)
    (void)helperExecutable;
    settings.appPath = "/Applications/Lumaro.app";
    settings.launchCommand = {"/usr/bin/open", "-a"};
#else
    const auto slash = helperExecutable.rfind('/');
    // "/opt/corvix/helper" gives "/opt/corvix/Lumaro"; a bare name without a slash gives
    // "./Lumaro".
    const std::string folder = slash == std::string::npos ? std::string(".") : helperExecutable.substr(0, slash);
    settings.appPath = folder + "/Lumaro";
#endif
    return settings;
}

std::optional<HelperSettings> HelperSettings::parse(const std::string& text, HelperSettings base) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    if (auto it = json.find("appPath"); it != json.end()) {
        if (!it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
        base.appPath = it->get<std::string>();
    }
    if (auto it = json.find("launchCommand"); it != json.end()) {
        if (!it->is_array()) return std::nullopt;
        std::vector<std::string> command;
        for (const auto& part : *it) {
            if (!part.is_string()) return std::nullopt;
            command.push_back(part.get<std::string>());
        }
        // An empty list is valid and selects running the app path directly; an empty program name
        // is not.
        if (!command.empty() && command.front().empty()) return std::nullopt;
        base.launchCommand = std::move(command);
    }
    if (auto it = json.find("candidatePorts"); it != json.end()) {
        if (!it->is_array() || it->empty()) return std::nullopt;
        std::vector<uint16_t> ports;
        for (const auto& port : *it) {
            // Negative numbers, fractions and texts fail here, and so does 63600.0, which JSON
            // parsing keeps as a float.
            if (!port.is_number_unsigned()) return std::nullopt;
            const auto value = port.get<uint64_t>();
            // Checked at 64 bits before the cast, since 65537 would otherwise wrap to port 1.
            if (value == 0 || value > 65535) return std::nullopt;
            ports.push_back(static_cast<uint16_t>(value));
        }
        base.candidatePorts = std::move(ports);
    }
    return base;
}

HelperSettings HelperSettings::load(const std::string& path, HelperSettings base, HelperLog& log) {
    const auto read = readFileChecked(path);
    if (read.state == FileRead::State::missing) return base;
    std::string reason = read.reason;
    if (read.state == FileRead::State::read) {
        // base is copied into parse, so it is still intact for the fallback return.
        if (auto parsed = parse(read.bytes, base)) return *parsed;
        reason = read.bytes.empty() ? "empty" : "not settings JSON";
    }
    // Kept whole beside itself, so what the user wrote is never lost to the defaults.
    const auto kept = moveAsideUnreadable(path, std::time(nullptr));
    log.log("⚠️ 设置文件读不懂（" + path + "：" + reason + "）⇒ 用默认设置，" +
            (kept ? "原文件整份留在 " + *kept : std::string("原文件留在原处不动")));
    return base;
}

}  // namespace corvix
