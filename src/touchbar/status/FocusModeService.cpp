/*
 * Answers which focus mode is on, lists the modes and switches them, from two sources: JSON files
 * read anew on each query, and the last panel reading, cached with its time under `lock_`. The
 * questions about what is on try a panel reading of at most 30 s first, then the files, then a
 * panel reading of whatever age; the list starts from the files instead. Switching runs a step
 * inside `withFocusPanel` that reads, presses and reads again, and the outcome goes back into the
 * cache, so the next query sees the change before the files are consulted.
 */
#include "touchbar/status/FocusModeService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/log/LumaroGestureLog.h"
#include "platform/Files.h"
#include "platform/UnicodeText.h"

namespace {

constexpr const char* kDoNotDisturbID = DoNotDisturbAssertions::doNotDisturbModeIdentifier;
// The system's focus files are small; anything bigger is not one of them.
constexpr size_t kMaxFileBytes = 8u << 20;

using lumaro_log::log;

// The ids come from a `std::set`, so they appear sorted and equal sets give equal log text.
std::string joinedActive(const FocusPanelReading& reading) {
    if (reading.activeIDs.empty()) return "（无）";
    std::string out;
    for (const auto& id : reading.activeIDs) out += (out.empty() ? "" : ", ") + id;
    return out;
}

// Reads a whole file, or says why it could not, in the system's words.
struct ReadResult {
    // An empty file gives an empty text here; only a failed read leaves it unset, and then `error`
    // holds the reason.
    std::optional<std::string> bytes;
    std::string error;
};
ReadResult readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {std::nullopt, std::strerror(errno)};
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the call before it read anything, so it is repeated and the
            // bytes gathered so far stay valid.
            if (errno == EINTR) continue;
            // Taken before `close`, which may overwrite `errno`.
            const std::string error = std::strerror(errno);
            ::close(fd);
            return {std::nullopt, error};
        }
        if (n == 0) break;
        // Tested before appending, so `bytes` never grows past the limit; a file of exactly 8 MiB
        // still passes. EFBIG lets an oversized file report itself like a system failure.
        if (bytes.size() + static_cast<size_t>(n) > kMaxFileBytes) {
            ::close(fd);
            return {std::nullopt, std::strerror(EFBIG)};
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return {std::move(bytes), {}};
}

}  // namespace

FocusModeService::FocusModeService(Environment environment) : env_(std::move(environment)) {}

// --- sources ---

FocusModeService::FileText FocusModeService::readFile(const char* name) {
    auto result = readWhole(platform::files::joinPath(env_.databaseFolder(), name));
    if (!result.bytes) {
        logFileFailure(name, result.error);
        return {};
    }
    const auto* data = reinterpret_cast<const uint8_t*>(result.bytes->data());
    // Text that is not UTF-8 counts as unreadable, but unlike a failed read it leaves no log line.
    if (!platform::isValidUTF8(data, result.bytes->size())) return {};
    return {std::move(result.bytes)};
}

// Both files share one throttle, so a logged failure of one also silences the other until the
// interval has passed.
void FocusModeService::logFileFailure(const std::string& name, const std::string& error) {
    const double now = env_.clock.uptime();
    {
        // The lock covers only the throttle's decision; the log line is written after it is
        // released.
        std::lock_guard lock(fileFailureLogLock_);
        if (!fileFailureLog_.allow(now)) return;
    }
    log("触控栏专注：读 " + name + " 失败（" + error + "）" + " —— 继续用控制中心面板读数");
}

// Three outcomes: true or false when the records could be read, nothing when the file is
// unreadable or its structure unknown. Callers rely on the difference to decide whether to fall
// back.
std::optional<bool> FocusModeService::fileDoNotDisturbActive() {
    const auto file = readFile(kAssertionsFile);
    if (!file.text) return std::nullopt;
    const auto active = DoNotDisturbAssertions::isDoNotDisturbActive(*file.text);
    if (!active) {
        log("触控栏专注：Assertions.json 结构不认识（系统改了格式？）");
        return std::nullopt;
    }
    if (!*active) {
        const auto others = DoNotDisturbAssertions::otherActiveModeIdentifiers(*file.text);
        if (!others.empty()) {
            std::string joined;
            for (const auto& id : others) joined += (joined.empty() ? "" : ", ") + LumaroGestureLog::escaped(id);
            log("触控栏专注：勿扰未开（当前生效的是别的专注模式：" + joined + "）");
        }
    }
    return active;
}

// An empty list may mean an unreadable file, an unknown structure or no usable mode; callers
// cannot tell these apart and treat them alike.
std::vector<FocusModeInfo> FocusModeService::catalogue() {
    const auto file = readFile(kConfigurationsFile);
    if (!file.text) return {};
    return FocusModeCatalog::decode(*file.text);
}

// Reading and time change under one lock, so an age is never measured against another reading. The
// mutex is not recursive: callers must not hold `lock_`.
void FocusModeService::store(FocusPanelReading reading) {
    std::lock_guard guard(lock_);
    panelReading_ = std::move(reading);
    panelReadingAt_ = env_.clock.uptime();
}

std::optional<FocusPanelReading> FocusModeService::cachedPanel(bool requireFresh) {
    std::lock_guard guard(lock_);
    if (!panelReading_ || !panelReadingAt_) return std::nullopt;
    // The limit itself still counts as fresh: a reading stored at uptime 100 is used at 130 but
    // not at 131.
    if (requireFresh && env_.clock.uptime() - *panelReadingAt_ > kPanelFreshSeconds) return std::nullopt;
    return panelReading_;
}

// --- readers ---

std::optional<bool> FocusModeService::doNotDisturbActive() {
    if (const auto fresh = cachedPanel(true)) return fresh->activeIDs.count(kDoNotDisturbID) != 0;
    // This tests whether the file gave an answer, not what it said, so a false from the file is
    // returned and the old panel reading is not consulted.
    if (const auto file = fileDoNotDisturbActive()) return file;
    if (const auto any = cachedPanel(false)) return any->activeIDs.count(kDoNotDisturbID) != 0;
    return std::nullopt;
}

std::string FocusModeService::activeIdentifier() {
    // A fresh reading with no mode on ends here with the empty text; the files are not opened.
    if (const auto fresh = cachedPanel(true)) return fresh->highlightedID().value_or("");
    const auto file = readFile(kAssertionsFile);
    std::optional<std::vector<std::string>> active;
    if (file.text) active = DoNotDisturbAssertions::activeModeIdentifiers(*file.text);
    if (active && !active->empty()) {
        // Do Not Disturb wins over other active modes, the same precedence `highlightedID` gives
        // it.
        if (std::find(active->begin(), active->end(), kDoNotDisturbID) != active->end()) return kDoNotDisturbID;
        const auto modes = catalogue();
        // The rank is the position in the sorted catalogue. An id missing there gets the size of
        // the list and so comes after each known one.
        const auto rank = [&](const std::string& id) {
            const auto it =
                std::find_if(modes.begin(), modes.end(), [&](const FocusModeInfo& m) { return m.identifier == id; });
            return it == modes.end() ? modes.size() : static_cast<size_t>(it - modes.begin());
        };
        // Only a strictly lower rank replaces the choice, so if the catalogue knows none of the
        // ids, the first recorded one stays. With a catalogue of Do Not Disturb, personal, work
        // and the active ids work, personal, the ranks are 2 and 1 and personal is returned.
        std::string best = active->front();
        size_t bestRank = rank(best);
        for (const auto& id : *active) {
            const size_t r = rank(id);
            if (r < bestRank) {
                best = id;
                bestRank = r;
            }
        }
        return best;
    }
    if (const auto any = cachedPanel(false)) {
        if (auto id = any->highlightedID()) return *id;
    }
    return "";
}

std::vector<FocusModeInfo> FocusModeService::modeList() { return catalogue(); }

std::vector<std::string> FocusModeService::modeListLines() {
    std::vector<std::string> lines;
    const auto modes = catalogue();
    if (!modes.empty()) {
        for (const auto& m : modes) lines.push_back(FocusModeCatalog::encodeLine(m));
        return lines;
    }
    // Panel modes carry only an id and a name; `info` supplies symbol and type so that both
    // sources yield the same line format.
    if (const auto any = cachedPanel(false)) {
        for (const auto& m : any->modes) lines.push_back(FocusModeCatalog::encodeLine(info(m)));
        return lines;
    }
    log("触控栏专注：列表两个来源都拿不到（配置文件无权限，面板也还没读过） —— iPad 上会显示成空列表");
    return lines;
}

// --- switching ---

bool FocusModeService::activate(const std::string& identifier) {
    if (identifier.empty()) return false;
    const std::string shown = LumaroGestureLog::escaped(identifier);
    // A press toggles the row, and `deactivate` uses that same press, so pressing a mode that is
    // already on would turn it off.
    if (identifier == activeIdentifier()) {
        log("触控栏专注：" + shown + " 已在生效，不做动作");
        return true;
    }
    std::vector<std::string> known;
    for (const auto& m : catalogue()) known.push_back(m.identifier);
    if (const auto any = cachedPanel(false)) {
        for (const auto& m : any->modes) known.push_back(m.id);
    }
    // The id is refused only when at least one source supplied ids. With nothing known, the
    // attempt goes ahead and the panel decides.
    if (!known.empty() && std::find(known.begin(), known.end(), identifier) == known.end()) {
        log("触控栏专注：本机没有 " + shown + " 这个模式（配置与面板里都找不到）");
        return false;
    }
    const bool ok = env_.panel.withFocusPanel([&](FocusPanelSession& s) { return pressStep(s, identifier); });
    log("触控栏专注：切到 " + shown + " " + (ok ? "已执行" : "失败"));
    return ok;
}

bool FocusModeService::deactivate() {
    // Switching off means pressing the row of the one mode `activeIdentifier` picks; with none on
    // there is no row to press, and the result is false.
    const std::string active = activeIdentifier();
    if (active.empty()) {
        log("触控栏专注：当前没有生效的模式，关闭请求跳过");
        return false;
    }
    const bool ok = env_.panel.withFocusPanel([&](FocusPanelSession& s) { return pressStep(s, active); });
    log("触控栏专注：关闭 " + LumaroGestureLog::escaped(active) + " " + (ok ? "已执行" : "失败"));
    return ok;
}

bool FocusModeService::toggleDoNotDisturb() {
    // No state is checked first, as the press flips the mode from either side.
    const bool ok = env_.panel.withFocusPanel([&](FocusPanelSession& s) { return pressStep(s, kDoNotDisturbID); });
    log(std::string("触控栏：切换勿扰模式") + (ok ? "已执行" : "失败"));
    return ok;
}

bool FocusModeService::refreshFromPanel() {
    const bool ok = env_.panel.withFocusPanel([&](FocusPanelSession& s) {
        auto reading = s.reading();
        if (!reading) return false;
        // Logged before the move below, which empties `reading`. If the panel could not be read,
        // the cache keeps its previous content.
        log("触控栏专注：面板读到 " + std::to_string(reading->modes.size()) +
            " 个模式，生效=" + joinedActive(*reading));
        store(std::move(*reading));
        return true;
    });
    if (!ok) log("触控栏专注：从面板读状态失败（面板没打开 / 子菜单结构不认识）");
    return ok;
}

bool FocusModeService::pressStep(FocusPanelSession& session, const std::string& identifier) {
    // Must come before the press: this is the state `adopt` flips when the panel cannot be read
    // afterwards. A refused press leaves the cache alone.
    const auto before = session.reading();
    const bool pressed = session.press(identifier);
    if (pressed) adopt(session.reading(), before, identifier);
    return pressed;
}

void FocusModeService::adopt(const std::optional<FocusPanelReading>& after,
                             const std::optional<FocusPanelReading>& before, const std::string& toggled) {
    // A reading taken after the press replaces the cache as it is; the estimate below is only for
    // when there is none.
    if (after) {
        store(*after);
        log("触控栏专注：按完读到真状态 —— 生效=" + joinedActive(*after) + " · " + std::to_string(after->modes.size()) +
            " 个模式（iPad 灯 / 长按列表都用这一份）");
        return;
    }
    if (!before) {
        log("触控栏专注：按完读不到状态、前置也没读到 —— 这一次不更新缓存");
        return;
    }
    FocusPanelReading flipped = *before;
    // `erase` returns 0 when the id was not on, and then it is inserted. With work on, toggling
    // work leaves the set empty; with nothing on, toggling work leaves work. The mode list is
    // carried over from `before`.
    if (flipped.activeIDs.erase(toggled) == 0) flipped.activeIDs.insert(toggled);
    store(flipped);
    log("触控栏专注：按完读不到新状态，按前置状态翻转推算 —— 生效=" + joinedActive(flipped) +
        "（id=" + LumaroGestureLog::escaped(toggled) + "）");
}

// --- fallbacks for modes known only from the panel ---

FocusModeInfo FocusModeService::info(const FocusPanelReading::Mode& fromPanel) {
    return {fromPanel.id, fromPanel.name, symbolName(fromPanel.id), semanticType(fromPanel.id)};
}

std::string FocusModeService::symbolName(const std::string& identifier) {
    if (identifier == kDoNotDisturbID) return "moon.fill";
    if (identifier == "com.apple.sleep.sleep-mode") return "bed.double.fill";
    if (identifier == "com.apple.focus.work") return "briefcase.fill";
    if (identifier == "com.apple.focus.personal-time") return "person.fill";
    return "moon.fill";
}

// The numbers match those `FocusModeCatalog::builtInName` and `sortRank` use; -1 marks an id
// without a known type.
int64_t FocusModeService::semanticType(const std::string& identifier) {
    if (identifier == kDoNotDisturbID) return 0;
    if (identifier == "com.apple.sleep.sleep-mode") return 1;
    if (identifier == "com.apple.focus.work") return 4;
    if (identifier == "com.apple.focus.personal-time") return 5;
    return -1;
}
