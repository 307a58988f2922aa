/*
 * Turns the output of two command-line tools and two preference keys into the strip's switch
 * states, with no value rather than "off" when a tool fails. The slow readings run one after
 * another, the radio ones through shellText and a parser, and end in one timed snapshot that later
 * callers share. slowLock_ guards that snapshot and the AirDrop log throttle and is free while a
 * probe runs; logLock_ guards the last Universal Control state logged.
 */
#include "touchbar/TouchBarProbes.h"

#include <sstream>

#include "core/log/LumaroGestureLog.h"
#include "platform/Files.h"
#include "platform/UnicodeText.h"

namespace {

using lumaro_log::log;

// Splits on runs of white space, so rfkill's column padding gives no empty fields; a blank line
// gives an empty vector.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

}  // namespace

std::optional<std::string> TouchBarProbes::shellText(const std::string& tool,
                                                     const std::vector<std::string>& arguments) {
    const std::string path = env_.tools.resolve(tool);
    // Tested before the run, so a machine without the tool starts no child process. The injected
    // check, when set, replaces the file system's answer.
    const bool executable = env_.isExecutable ? env_.isExecutable(path) : platform::files::isExecutableFile(path);
    if (!executable) return std::nullopt;
    platform::ProcessRequest request;
    request.arguments.push_back(tool);
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.timeoutSeconds = kToolTimeout;
    request.outputLimit = 1 << 20;
    const auto result = env_.processes.run(request);
    if (!result.succeeded()) return std::nullopt;
    const auto& out = result.standardOutput;
    // One malformed byte rejects the whole output. Empty output passes, and each parser decides
    // what it means.
    if (!platform::isValidUTF8(reinterpret_cast<const uint8_t*>(out.data()), out.size())) return std::nullopt;
    return result.standardOutput;
}

std::optional<bool> TouchBarProbes::parseRadioWifi(const std::string& text) {
    // The tool ends its word with a newline, so the text is trimmed before the exact comparison:
    // "enabled\n" gives true, while an unexpected word gives no value.
    const std::string word = platform::lowercased(platform::trimmingWhiteSpace(text));
    if (word == "enabled") return true;
    if (word == "disabled") return false;
    return std::nullopt;
}

std::optional<bool> TouchBarProbes::parseRfkillBluetooth(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto fields = words(line);
        if (fields.size() < 3 || fields[0] != "bluetooth") continue;
        // Both the software and the hardware block must be clear, and one such radio is enough:
        // "bluetooth blocked unblocked" followed by "bluetooth unblocked unblocked" gives true.
        if (fields[1] == "unblocked" && fields[2] == "unblocked") return true;
    }
    // No Bluetooth radio at all is a machine whose Bluetooth is off for good.
    return false;
}

// Brings each stored type to text, then searches for a mode's name in any letter case, so
// "Contacts Only" gives contactsOnly. Numbers and booleans become digits such as "1", which match
// no name and give no value.
std::optional<AirDropMode> TouchBarProbes::parseDiscoverableMode(const platform::PreferenceValue& value) {
    std::string text;
    if (const auto* s = std::get_if<std::string>(&value)) {
        text = *s;
    } else if (const auto* b = std::get_if<bool>(&value)) {
        text.assign(1, *b ? '1' : '0');
    } else if (const auto* i = std::get_if<int64_t>(&value)) {
        text = std::to_string(*i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        text = std::to_string(*d);
    }
    text = platform::lowercased(text);
    if (text.find("everyone") != std::string::npos) return AirDropMode::everyone;
    if (text.find("contacts") != std::string::npos) return AirDropMode::contactsOnly;
    if (text.find("off") != std::string::npos) return AirDropMode::off;
    return std::nullopt;
}

// A missing key means the feature was never switched off, so it counts as allowed. The key says
// "Disable", hence the inversion: true or 1 gives disabled, false or 0 gives allowed, and a string
// gives unknown.
UniversalControlState TouchBarProbes::parseUniversalControl(const std::optional<platform::PreferenceValue>& value) {
    if (!value) return UniversalControlState::allowed;
    if (const auto* b = std::get_if<bool>(&*value))
        return *b ? UniversalControlState::disabled : UniversalControlState::allowed;
    if (const auto* i = std::get_if<int64_t>(&*value)) {
        return *i != 0 ? UniversalControlState::disabled : UniversalControlState::allowed;
    }
    return UniversalControlState::unknown;
}

std::optional<bool> TouchBarProbes::readWiFiPower() {
    const auto text = shellText(kNmcli, {"-t", "radio", "wifi"});
    if (!text) {
        log("触控栏：读 Wi-Fi 状态失败（networksetup 起不来或被沙箱拦住）");
        return std::nullopt;
    }
    return parseRadioWifi(*text);
}

std::optional<bool> TouchBarProbes::readBluetoothPower() {
    const auto text = shellText(kRfkill, {"-n", "-o", "TYPE,SOFT,HARD"});
    if (!text) {
        log("触控栏：读蓝牙状态失败（IOBluetooth 私有符号取不到）");
        return std::nullopt;
    }
    return parseRfkillBluetooth(*text);
}

std::optional<AirDropMode> TouchBarProbes::readAirDrop(std::optional<AirDropMode> previous) {
    const auto value = env_.preferences.appValue("DiscoverableMode", "com.apple.sharingd");
    if (!value) {
        noteAirDropMiss("com.apple.sharingd 里没有 DiscoverableMode");
        // Keeps the icon steady while the key is missing. A key that is present but names no mode
        // clears the reading instead.
        return previous;
    }
    return parseDiscoverableMode(*value);
}

// Takes slowLock_ itself, and std::mutex is not recursive, so a caller that already holds it would
// deadlock. The throttle is shared by all reasons.
void TouchBarProbes::noteAirDropMiss(const std::string& reason) {
    const double now = env_.clock.uptime();
    {
        std::lock_guard lock(slowLock_);
        if (!airDropMissLog_.allow(now)) return;
    }
    log("触控栏：读隔空投送状态失败（" + reason + "）⇒ 图标沿用上次的值，" + "10" + " 分钟内不再为同一原因记日志");
}

TouchBarProbes::Readings TouchBarProbes::slowState() {
    std::optional<AirDropMode> previousAirDrop;
    {
        std::lock_guard lock(slowLock_);
        // The monotonic clock: a wall-clock step back must not hold a stale reading for hours.
        if (slowSnapshot_ && env_.clock.uptime() - slowSnapshot_->at < kCacheSeconds) return slowSnapshot_->readings;
        // Copied out under the lock because the probes below run without it, and another thread
        // may replace the snapshot meanwhile.
        if (slowSnapshot_) previousAirDrop = slowSnapshot_->readings.airDrop;
    }
    Readings readings;
    readings.wifi = readWiFiPower();
    readings.bluetooth = readBluetoothPower();
    readings.airDrop = readAirDrop(previousAirDrop);
    std::lock_guard lock(slowLock_);
    // Stamped after the probes, so their running time does not shorten the cache: probes that end
    // at uptime 100 serve callers until 110. Failed readings are kept as long as good ones. Two
    // callers that both find the snapshot stale both probe, and the later one to finish overwrites
    // the other.
    slowSnapshot_ = Snapshot{env_.clock.uptime(), readings};
    return readings;
}

UniversalControlState TouchBarProbes::universalControl() {
    const auto state = parseUniversalControl(env_.preferences.hostValue("Disable", "com.apple.universalcontrol"));
    bool changed = false;
    {
        std::lock_guard lock(logLock_);
        // lastLogged_ starts empty, so the first reading is logged too; after that a line appears
        // when the state changes.
        if (lastLogged_ != state) {
            lastLogged_ = state;
            changed = true;
        }
    }
    if (changed) {
        const char* text = state == UniversalControlState::allowed ? "系统允许（iPad 会提示：若两边都在控指针，可让位）"
                           : state == UniversalControlState::disabled ? "已被关闭（Lumaro 可放心接管）"
                                                                      : "读不到（iPad 上不显示任何建议）";
        log(std::string("通用控制：系统检测 → ") + text);
    }
    return state;
}

void TouchBarProbes::openSettingsPane(const std::string& paneID, const std::string& label) {
    std::string panel;
    if (paneID == kWiFiPane) panel = "wifi";
    if (paneID == kBluetoothPane) panel = "bluetooth";
    // An ID other than the two known panes ends here, before anything is launched.
    if (panel.empty()) {
        log("触控栏：" + label + " 面板 URL 构造失败");
        return;
    }
    const auto failure = env_.launcher.launch({env_.tools.resolve(kSettingsTool), panel});
    log("触控栏：打开 " + label + " 设置面板 " + (failure ? "失败（URL scheme 被拒）" : "成功"));
}
