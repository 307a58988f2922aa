/*
 * Drives the Control Center panel through the accessibility tree to read and press focus modes and
 * AirDrop settings. The hidden route opens the panel, pushes it off screen, expands one tile, runs
 * a step on what appears and closes the panel again. The visible route presses the same kind of
 * tile but leaves the panel up for the user to choose from. Elements are looked up afresh for each
 * action, and waiting is done by polling the clock and sleeping, so these calls block their
 * thread.
 */
#include "touchbar/status/ControlCenterAX.h"

#include <cmath>
#include <deque>
#include <mutex>

#include "core/log/LumaroGestureLog.h"
#include "input/system/AXSafe.h"
#include "platform/RawEnum.h"
#include "touchbar/status/StatusText.h"

namespace {

constexpr const char* kDoNotDisturbID = "com.apple.donotdisturb.mode.default";

using lumaro_log::log;

// An empty prefix matches nothing. Otherwise a prefix search would accept the first node it
// visited.
bool startsWith(std::string_view text, std::string_view prefix) {
    return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

const char* caseName(AirDropMode mode) {
    switch (mode) {
        case AirDropMode::off:
            return "off";
        case AirDropMode::contactsOnly:
            return "contactsOnly";
        case AirDropMode::everyone:
            return "everyone";
    }
    return "off";
}

// The Linux stand-ins: no process, no element, no key.
class NoApplications final : public platform::Workspace {
public:
    std::vector<platform::RunningApplication> runningApplications() override { return {}; }
    std::optional<platform::RunningApplication> frontmostApplication() override { return std::nullopt; }
};

class NoAccessibility final : public platform::WindowAccessibility {
public:
    std::optional<platform::AccessibleElement> elementAtPoint(platform::Point) override { return std::nullopt; }
    std::optional<std::string> role(platform::AccessibleElement) override { return std::nullopt; }
    std::optional<std::string> description(platform::AccessibleElement) override { return std::nullopt; }
    std::optional<platform::AccessibleElement> window(platform::AccessibleElement) override { return std::nullopt; }
    std::optional<platform::AccessibleElement> parent(platform::AccessibleElement) override { return std::nullopt; }
    PidResult pid(platform::AccessibleElement) override { return {platform::ax_error::cannotComplete, 0}; }
    bool isDesktopChrome(platform::AccessibleElement) override { return false; }
    bool raise(platform::AccessibleElement) override { return false; }
    std::optional<platform::AccessibleApplication> applicationForPid(int) override { return std::nullopt; }
    bool activate(const platform::AccessibleApplication&, bool) override { return false; }
};

class NoKeys final : public platform::KeyEventSink {
public:
    bool post(const platform::KeyStroke&) override { return false; }
    bool postToProcess(const platform::KeyStroke&, int) override { return false; }
};

}  // namespace

// Picks one mode to show when several are on: Do Not Disturb wins, then the first active one in
// the panel's own order. No value means none of them is on.
std::optional<std::string> FocusPanelReading::highlightedID() const {
    if (activeIDs.count(kDoNotDisturbID) != 0) return std::string(kDoNotDisturbID);
    for (const auto& m : modes) {
        if (activeIDs.count(m.id) != 0) return m.id;
    }
    return std::nullopt;
}

// Gives a step access to the open focus panel without exposing the rest of the owner. It holds a
// plain reference and lives on withFocusPanel's stack, so a step must not keep it after returning.
class ControlCenterAX::Session final : public FocusPanelSession {
public:
    explicit Session(ControlCenterAX& owner) : owner_(owner) {}
    std::optional<FocusPanelReading> reading() override { return owner_.readFocusPanel(); }
    bool press(const std::string& modeIdentifier) override { return owner_.pressMode(modeIdentifier); }

private:
    ControlCenterAX& owner_;
};

std::shared_ptr<ControlCenterAX> ControlCenterAX::unavailable(const platform::Clock& clock,
                                                              std::function<bool()> isProcessTrusted) {
    static NoApplications apps;
    static NoAccessibility ax;
    static NoKeys keys;
    return std::make_shared<ControlCenterAX>(
        Environment{ax, apps, keys, std::move(isProcessTrusted), clock, [](double) {}});
}

// The inverse of the prefix stripping in readFocusPanel: a mode ID read there leads back to the
// same row here.
std::string ControlCenterAX::focusModeChildID(std::string_view modeIdentifier) {
    return std::string(kFocusRowPrefix) + std::string(modeIdentifier);
}

// --- finding things ---

std::optional<int> ControlCenterAX::processID(std::string_view bundleID) {
    for (const auto& app : env_.workspace.runningApplications()) {
        if (app.bundleID && *app.bundleID == bundleID) return app.pid;
    }
    return std::nullopt;
}

std::optional<platform::AccessibleElement> ControlCenterAX::controlCenterApp() {
    const auto pid = controlCenterPID();
    if (!pid) return std::nullopt;
    return env_.ax.applicationElement(*pid);
}

// Told apart from the process's other windows by title. A window whose title cannot be read counts
// as untitled.
std::vector<platform::AccessibleElement> ControlCenterAX::panelWindows(Element app) {
    std::vector<Element> out;
    for (const auto& w : AXSafe::elements(env_.ax, app, "AXWindows")) {
        if (AXSafe::string(env_.ax, w, "AXTitle").value_or("") == kPanelTitle) out.push_back(w);
    }
    return out;
}

// Asks the process again on every call, which is what lets the wait loops notice a panel appearing
// or going away. A missing process looks the same as a closed panel.
std::vector<platform::AccessibleElement> ControlCenterAX::currentPanelWindows() {
    const auto app = controlCenterApp();
    if (!app) return {};
    return panelWindows(*app);
}

std::string ControlCenterAX::identifier(Element e) { return AXSafe::string(env_.ax, e, "AXIdentifier").value_or(""); }

// Breadth-first from the root, which is itself a candidate, so the match nearest the root wins. An
// empty role accepts any role. The limit counts visited nodes and is what bounds the walk, since
// nodes already seen are not remembered.
std::optional<platform::AccessibleElement> ControlCenterAX::find(std::string_view id, std::string_view role,
                                                                 Element root, int limit) {
    std::deque<Element> queue{root};
    int visited = 0;
    while (!queue.empty() && visited < limit) {
        const Element e = queue.front();
        queue.pop_front();
        ++visited;
        if (identifier(e) == id && (role.empty() || AXSafe::string(env_.ax, e, "AXRole").value_or("") == role)) {
            return e;
        }
        for (const auto& child : AXSafe::elements(env_.ax, e, "AXChildren")) queue.push_back(child);
    }
    return std::nullopt;
}

std::optional<platform::AccessibleElement> ControlCenterAX::findPrefix(std::string_view prefix, Element root,
                                                                       int limit) {
    std::deque<Element> queue{root};
    int visited = 0;
    while (!queue.empty() && visited < limit) {
        const Element e = queue.front();
        queue.pop_front();
        ++visited;
        if (startsWith(identifier(e), prefix)) return e;
        for (const auto& child : AXSafe::elements(env_.ax, e, "AXChildren")) queue.push_back(child);
    }
    return std::nullopt;
}

std::optional<platform::AccessibleElement> ControlCenterAX::findInPanel(std::string_view id, std::string_view role) {
    for (const auto& w : currentPanelWindows()) {
        // Each window gets the full node budget, so a large first window cannot starve a later
        // one.
        if (auto hit = find(id, role, w, kPanelNodeBudget)) return hit;
    }
    return std::nullopt;
}

std::optional<platform::AccessibleElement> ControlCenterAX::findInPanelPrefix(std::string_view prefix) {
    for (const auto& w : currentPanelWindows()) {
        if (auto hit = findPrefix(prefix, w, kPanelNodeBudget)) return hit;
    }
    return std::nullopt;
}

// False covers both a missing element and a refused press, but just the missing one is logged
// here.
bool ControlCenterAX::pressInPanel(std::string_view id, std::string_view role) {
    const auto e = findInPanel(id, role);
    if (!e) {
        // A focus row's identifier carries the tablet's mode ID.
        std::string line = "触控栏：面板里找不到 " + LumaroGestureLog::escaped(id);
        if (!role.empty()) line += "（role=" + std::string(role) + "）";
        log(line);
        return false;
    }
    return env_.ax.performAction(*e, "AXPress") == platform::ax_error::success;
}

// Succeeds on the exact element or, if a prefix is given, on any element whose identifier starts
// with it. The prefix helps where the exact row may be absent but its siblings prove the tile has
// expanded.
bool ControlCenterAX::waitInPanel(std::string_view id, std::string_view role, std::string_view prefix) {
    const auto found = [&] {
        if (findInPanel(id, role)) return true;
        return !prefix.empty() && findInPanelPrefix(prefix).has_value();
    };
    const double start = env_.clock.uptime();
    while (env_.clock.uptime() - start < kWaitInPanel) {
        if (found()) return true;
        env_.sleep(kWaitInPanelPoll);
    }
    // One more look after the deadline, since the element may have appeared during the last sleep.
    return found();
}

// True as soon as no panel window is left. The final check after the time-out gives a panel that
// closed during the last sleep its due.
bool ControlCenterAX::waitPanelGone(double timeout) {
    const double start = env_.clock.uptime();
    while (env_.clock.uptime() - start < timeout) {
        if (currentPanelWindows().empty()) return true;
        env_.sleep(kGonePoll);
    }
    return currentPanelWindows().empty();
}

// Position and size are separate attributes, and both must be readable and of the expected type;
// half a frame is no frame.
std::optional<platform::Rect> ControlCenterAX::frame(Element e) {
    const auto position = AXSafe::value(env_.ax, e, "AXPosition");
    const auto size = AXSafe::value(env_.ax, e, "AXSize");
    if (!position || !size) return std::nullopt;
    const auto* p = std::get_if<platform::Point>(&*position);
    const auto* s = std::get_if<platform::Size>(&*size);
    if (!p || !s) return std::nullopt;
    return platform::Rect{p->x, p->y, s->width, s->height};
}

// Polls for the panel and moves it off screen the moment it shows, repeating because the position
// may be set back. The result tells whether a panel with a readable frame was seen, not whether
// the move held: after a time-out it can still be true, and the caller then goes on with a panel
// that may be visible.
bool ControlCenterAX::hidePanelAsSoonAsVisible() {
    std::optional<platform::Rect> recorded;
    int attempts = 0;
    const double start = env_.clock.uptime();
    while (env_.clock.uptime() - start < kHideTimeout) {
        const auto windows = currentPanelWindows();
        if (!windows.empty()) {
            const Element panel = windows.front();
            // Taken before the first move, and once, so it describes the panel where it opened.
            if (!recorded) recorded = frame(panel);
            env_.ax.setAttribute(panel, "AXPosition", platform::Point{kOffScreen, kOffScreen});
            ++attempts;
            // Reads the position back instead of relying on the write. If the panel is not past
            // the left edge, the next round moves it again; success on the third attempt logs 2
            // reversals.
            const auto now = frame(panel);
            if (now && now->x < kOffScreenLeftEdge) {
                if (attempts >= 2) {
                    log("触控栏：控制中心面板位置被改回去过 " + std::to_string(attempts - 1) + " 次（已反复设回屏外）");
                }
                return recorded.has_value();
            }
        }
        env_.sleep(kHidePoll);
    }
    log("触控栏：" + std::to_string(static_cast<int>(kHideTimeout)) + "s 内没能把控制中心面板挪出屏幕");
    return recorded.has_value();
}

// Looks in the given process's own extras bar first, then in the menu bar agent, since the item
// may be hosted by either.
std::optional<platform::AccessibleElement> ControlCenterAX::menuBarItem(Element app) {
    if (const auto bar = AXSafe::element(env_.ax, app, "AXExtrasMenuBar")) {
        for (const auto& child : AXSafe::elements(env_.ax, *bar, "AXChildren")) {
            if (identifier(child) == kMenuExtraID) return child;
        }
    }
    return menuBarAgentItem(kMenuExtraID);
}

std::optional<platform::AccessibleElement> ControlCenterAX::menuBarAgentItem(std::string_view id) {
    const auto pid = processID(kMenuBarAgentBundleID);
    if (!pid) return std::nullopt;
    const Element agent = env_.ax.applicationElement(*pid);
    // Windows and both menu bars are attributes of their own, so they are queued next to the agent
    // itself in case its children do not list them. A node reached by two ways is visited twice
    // and counts twice against the budget.
    std::deque<Element> queue{agent};
    for (const auto& w : AXSafe::elements(env_.ax, agent, "AXWindows")) queue.push_back(w);
    if (const auto extras = AXSafe::element(env_.ax, agent, "AXExtrasMenuBar")) queue.push_back(*extras);
    if (const auto bar = AXSafe::element(env_.ax, agent, "AXMenuBar")) queue.push_back(*bar);
    int visited = 0;
    while (!queue.empty() && visited < kMenuBarAgentNodeBudget) {
        const Element e = queue.front();
        queue.pop_front();
        ++visited;
        if (identifier(e) == id) return e;
        for (const auto& child : AXSafe::elements(env_.ax, e, "AXChildren")) queue.push_back(child);
    }
    log("触控栏：MenuBarAgent 里找不到 " + std::string(id) + "（遍历 " + std::to_string(visited) + " 个节点；" +
        "整机锁屏时 AX 子树不对外提供，解锁后即恢复）");
    return std::nullopt;
}

// --- closing ---

void ControlCenterAX::pressEscape() {
    env_.keys.post({kEscapeKeyCode, true, 0, platform::EventSourceKind::none});
    env_.keys.post({kEscapeKeyCode, false, 0, platform::EventSourceKind::none});
}

// Clears a panel left open before a hidden opening starts. The two waits add up to at most about
// 1.6 s, and the caller checks again whether it worked.
void ControlCenterAX::closeLeftoverPanel() {
    if (currentPanelWindows().empty()) return;
    pressEscape();
    waitPanelGone(1.0);
    if (!currentPanelWindows().empty()) {
        pressEscape();
        waitPanelGone(0.6);
    }
}

// Used ahead of the visible openings, where pressing the menu bar item while a panel is up would
// toggle it shut instead of opening it.
void ControlCenterAX::dismissPanelIfOpen() {
    if (currentPanelWindows().empty()) return;
    pressEscape();
    if (!waitPanelGone(0.8) && !currentPanelWindows().empty()) {
        pressEscape();
        waitPanelGone(0.6);
    }
}

void ControlCenterAX::closePanel(Element app) {
    if (currentPanelWindows().empty()) return;
    pressEscape();
    if (waitPanelGone(0.8)) return;
    // The item is a toggle, so it is pressed just after the wait above has found the panel still
    // open; pressing it with the panel gone would open it again.
    if (const auto item = menuBarItem(app)) env_.ax.performAction(*item, "AXPress");
    if (waitPanelGone(0.5)) return;
    if (!currentPanelWindows().empty()) {
        pressEscape();
        if (waitPanelGone(0.5)) return;
    }
    if (!currentPanelWindows().empty()) log("触控栏：收尾时没能关掉控制中心面板（已试 Esc + 菜单栏 toggle + Esc）");
}

// --- the hidden opening ---

bool ControlCenterAX::expandAndRun(std::string_view tileID, std::string_view altTileID, std::string_view waitID,
                                   std::string_view waitRole, std::string_view waitPrefix, const Step& step) {
    if (!hidePanelAsSoonAsVisible()) {
        log("触控栏：控制中心面板没能出现（" + std::string(tileID) + "）");
        return false;
    }
    std::optional<Element> tile;
    for (const auto& w : currentPanelWindows()) {
        tile = find(tileID, "", w, kPanelNodeBudget);
        // The alternative identifier is tried in the same window before moving on to the next one.
        if (!tile && !altTileID.empty()) tile = find(altTileID, "", w, kPanelNodeBudget);
        if (tile) break;
    }
    if (!tile) {
        std::string line = "触控栏：面板里找不到磁贴 " + std::string(tileID);
        if (!altTileID.empty()) line += " / " + std::string(altTileID);
        log(line);
        return false;
    }
    if (env_.ax.performAction(*tile, "AXPress") != platform::ax_error::success) {
        log("触控栏：按磁贴 " + std::string(tileID) + " 失败");
        return false;
    }
    // The step runs once the expanded content is there. Pressing a tile returns before its rows
    // exist, so a step run at once would find nothing.
    if (waitInPanel(waitID, waitRole, waitPrefix)) return step();
    std::string line = "触控栏：展开后等不到 " + std::string(waitID);
    if (!waitPrefix.empty()) line += " / 也等不到 " + std::string(waitPrefix) + "*";
    log(line + "（面板可能已关闭）");
    return false;
}

bool ControlCenterAX::hiddenOpening(std::string_view tileID, std::string_view altTileID, std::string_view waitID,
                                    std::string_view waitRole, std::string_view waitPrefix, const Step& step) {
    if (!env_.isProcessTrusted()) {
        log("触控栏：没有辅助功能授权，无法操作控制中心（" + std::string(tileID) + "）");
        return false;
    }
    const auto app = controlCenterApp();
    if (!app) {
        log("触控栏：找不到控制中心进程");
        return false;
    }
    // Starts from a closed panel if possible, because one left over may be showing some other
    // tile's content.
    if (!panelWindows(*app).empty()) closeLeftoverPanel();
    // The leftover panel would not close, so it is used as it is. Pressing the menu bar item now
    // would toggle it away.
    if (!currentPanelWindows().empty()) {
        const bool ok = expandAndRun(tileID, altTileID, waitID, waitRole, waitPrefix, step);
        closePanel(*app);
        return ok;
    }
    const auto item = menuBarItem(*app);
    if (!item) {
        log("触控栏：菜单栏上找不到控制中心项");
        return false;
    }
    std::string hint;
    // Measured before the press and kept for the failure log. A negative y means the item is above
    // the screen; y = -24.6 is reported as -24.
    if (const auto f = frame(*item); f && f->y < 0) {
        hint = "  ⚠️ 菜单栏项在屏幕外（y=" + std::to_string(static_cast<long long>(std::trunc(f->y))) +
               "，正常应为 0 附近）→ 菜单栏当前是隐藏的，" +
               "实测这种状态下按它不会打开面板。可把鼠标移到屏幕最上方让菜单栏露出来，" +
               "或到「系统设置 → 桌面与程序坞」关掉菜单栏自动隐藏后重试。";
    }
    // The press result is not consulted; whether the panel shows up in expandAndRun decides.
    env_.ax.performAction(*item, "AXPress");
    const bool ok = expandAndRun(tileID, altTileID, waitID, waitRole, waitPrefix, step);
    if (!ok && !hint.empty()) log("触控栏：" + std::string(tileID) + " 失败" + hint);
    // Runs after success and failure alike, so the panel parked off screen does not stay open.
    closePanel(*app);
    return ok;
}

bool ControlCenterAX::withFocusPanel(const std::function<bool(FocusPanelSession&)>& step) {
    Session session(*this);
    // Waits for the Do Not Disturb row or, failing that, any focus row. The session stays valid
    // for the step because hiddenOpening returns before this frame ends.
    return hiddenOpening(kFocusTileID, kFocusTileAltID, focusModeChildID(kDoNotDisturbID), "", kFocusRowPrefix,
                         [&] { return step(session); });
}

// Walks the first panel window and collects each focus row as a mode. No value means there was no
// panel or no row; a reading with modes but no active IDs means the list was read and nothing is
// on.
std::optional<FocusPanelReading> ControlCenterAX::readFocusPanel() {
    const auto windows = currentPanelWindows();
    if (windows.empty()) return std::nullopt;
    FocusPanelReading reading;
    std::deque<Element> queue{windows.front()};
    int visited = 0;
    const std::string_view prefix = kFocusRowPrefix;
    while (!queue.empty() && visited < kPanelNodeBudget) {
        const Element e = queue.front();
        queue.pop_front();
        ++visited;
        const std::string id = identifier(e);
        if (startsWith(id, prefix)) {
            const std::string mode = id.substr(prefix.size());
            const auto value = AXSafe::raw(env_.ax, e, "AXValue");
            if (value) {
                // A row is on when its value is the number 1; a value that is missing or of
                // another type leaves it off.
                if (const auto* number = std::get_if<double>(&*value); number && *number == 1) {
                    reading.activeIDs.insert(mode);
                }
            }
            // A mode met twice is listed once under its first name, though either row can still
            // mark it active.
            const bool known = std::any_of(reading.modes.begin(), reading.modes.end(),
                                           [&](const FocusPanelReading::Mode& m) { return m.id == mode; });
            if (!known) {
                std::string name = AXSafe::string(env_.ax, e, "AXDescription").value_or("");
                // The identifier stands in for a missing description, so every listed mode has
                // something to display.
                reading.modes.push_back({mode, name.empty() ? mode : name});
            }
        }
        for (const auto& child : AXSafe::elements(env_.ax, e, "AXChildren")) queue.push_back(child);
    }
    if (reading.modes.empty()) return std::nullopt;
    return reading;
}

bool ControlCenterAX::pressMode(const std::string& modeIdentifier) {
    const bool ok = pressInPanel(focusModeChildID(modeIdentifier), "");
    log("触控栏专注：按 " + LumaroGestureLog::escaped(modeIdentifier) + " " + (ok ? "成功" : "失败"));
    return ok;
}

// --- AirDrop ---

std::string ControlCenterAX::airDropStep() {
    std::optional<double> toggle;
    if (const auto header = findInPanel(kAirDropHeaderID, "AXCheckBox")) {
        if (const auto v = AXSafe::raw(env_.ax, *header, "AXValue")) {
            if (const auto* d = std::get_if<double>(&*v)) toggle = *d;
        }
    }
    const auto chosen = [&](const char* id) {
        const auto e = findInPanel(id, "");
        if (!e) return false;
        const auto v = AXSafe::raw(env_.ax, *e, "AXValue");
        const auto* d = v ? std::get_if<double>(&*v) : nullptr;
        return d && *d == 1;
    };
    const bool contacts = chosen(kAirDropContactsID);
    const bool everyone = chosen(kAirDropEveryoneID);
    AirDropMode current;
    // The switch outranks the rows: a value of 0 is off even if a row still reads as chosen. An
    // unreadable switch does not count as off, and the rows decide.
    if (toggle && *toggle == 0) {
        current = AirDropMode::off;
    } else if (contacts) {
        current = AirDropMode::contactsOnly;
    } else if (everyone) {
        current = AirDropMode::everyone;
    } else {
        log("触控栏：隔空投送开着但读不出挡位（toggle=" + (toggle ? status_text::decimal(*toggle) : "nil") + "）");
        // Falls back to contactsOnly so the cycle still moves on from a definite setting.
        current = AirDropMode::contactsOnly;
    }
    const AirDropMode target = next(current);
    bool ok = false;
    if (current == AirDropMode::off) {
        // From off, the switch has to go on first and the contacts row has to appear before it can
        // be pressed; a failure at any stage skips the rest.
        ok = pressInPanel(kAirDropHeaderID, "AXCheckBox") && waitInPanel(kAirDropContactsID, "", "") &&
             pressInPanel(kAirDropContactsID, "");
    } else if (target == AirDropMode::off) {
        ok = pressInPanel(kAirDropHeaderID, "AXCheckBox");
    } else {
        ok = pressInPanel(target == AirDropMode::contactsOnly ? kAirDropContactsID : kAirDropEveryoneID, "");
    }
    return std::string(caseName(current)) + " → " + caseName(target) + (ok ? "已执行" : "失败");
}

bool ControlCenterAX::cycleAirDrop() {
    // Stays in the log line if the panel never got as far as the step.
    std::string text = "未执行";
    bool ok = false;
    const bool opened = hiddenOpening(kAirDropTileID, "", kAirDropHeaderID, "AXCheckBox", "", [&] {
        text = airDropStep();
        // Compares the last bytes of the line. The length is tested first because the start offset
        // would wrap around for a shorter text.
        ok = text.size() >= std::string_view("已执行").size() &&
             text.compare(text.size() - std::string_view("已执行").size(), std::string::npos, "已执行") == 0;
        return ok;
    });
    log("触控栏：隔空投送 " + text);
    return opened && ok;
}

// --- the visible opening ---

bool ControlCenterAX::visibleOpeningChecks() {
    if (!env_.isProcessTrusted()) {
        log("触控栏：没有辅助功能授权，无法弹出控制中心菜单");
        return false;
    }
    if (!controlCenterPID()) {
        log("触控栏：找不到控制中心进程");
        return false;
    }
    return true;
}

// Opens the panel in view and expands the first tile found. Unlike the hidden route it never
// closes the panel, even when a later stage fails, so the user can go on by hand. tileIDs must not
// be empty, since its first entry names the tile in the log.
bool ControlCenterAX::openPanelAndExpand(const std::vector<std::string_view>& tileIDs, std::string_view waitID,
                                         std::string_view waitRole) {
    if (!visibleOpeningChecks()) return false;
    const auto app = controlCenterApp();
    if (!app) return false;
    const auto item = menuBarItem(*app);
    if (!item) {
        log("触控栏：菜单栏上找不到控制中心项（已试控制中心进程与 MenuBarAgent）");
        return false;
    }
    if (env_.ax.performAction(*item, "AXPress") != platform::ax_error::success) {
        log("触控栏：按控制中心菜单栏项失败");
        return false;
    }
    bool appeared = false;
    const double shownStart = env_.clock.uptime();
    while (env_.clock.uptime() - shownStart < 2.0) {
        if (!currentPanelWindows().empty()) {
            appeared = true;
            break;
        }
        env_.sleep(0.004);
    }
    // Looks once more after the 2 s of polling, so a panel that came up during the last sleep
    // still counts.
    if (!appeared && currentPanelWindows().empty()) {
        log("触控栏：控制中心面板没能出现（菜单未弹出）");
        return false;
    }
    const std::string first(tileIDs.front());
    const double tileStart = env_.clock.uptime();
    while (env_.clock.uptime() - tileStart < kWaitInPanel) {
        for (const auto& w : currentPanelWindows()) {
            for (const auto id : tileIDs) {
                const auto tile = find(id, "", w, kPanelNodeBudget);
                // Tiles may load after the window does, so a miss moves on to the next identifier
                // and the whole search repeats until the time is up. A tile that is found is
                // pressed once, and its result is final.
                if (!tile) continue;
                if (env_.ax.performAction(*tile, "AXPress") != platform::ax_error::success) {
                    log("触控栏：按磁贴 " + first + " 失败");
                    return false;
                }
                const bool ok = waitInPanel(waitID, waitRole, "");
                log("触控栏：弹出 " + first + " 选择菜单 " + (ok ? "成功" : "未确认展开（面板仍留着）"));
                return ok;
            }
        }
        env_.sleep(kWaitInPanelPoll);
    }
    std::string joined;
    for (const auto id : tileIDs) joined += (joined.empty() ? "" : " / ") + std::string(id);
    log("触控栏：1.5s 内等不到磁贴 " + joined + "（主面板已留在屏幕上）");
    return false;
}

// Prefers the separate focus item in the menu bar and takes the Control Center tile if there is
// none. An item that exists but refuses the press returns false without trying the tile.
bool ControlCenterAX::openFocusMenu() {
    if (!visibleOpeningChecks()) return false;
    dismissPanelIfOpen();
    if (const auto item = menuBarAgentItem(kFocusMenuExtraID)) {
        const int error = env_.ax.performAction(*item, "AXPress");
        log(std::string("触控栏：弹出专注模式选择菜单 ") +
            (error == platform::ax_error::success ? "成功" : "失败（AXPress " + std::to_string(error) + "）"));
        return error == platform::ax_error::success;
    }
    log("触控栏：菜单栏没有独立专注模式项，改走控制中心磁贴");
    return openPanelAndExpand({kFocusTileID, kFocusTileAltID}, kFocusHeaderID, "");
}

bool ControlCenterAX::openAirDropMenu() {
    if (!visibleOpeningChecks()) return false;
    dismissPanelIfOpen();
    // True means the AirDrop switch was seen in the expanded tile; false can still leave the panel
    // on screen.
    return openPanelAndExpand({kAirDropTileID}, kAirDropHeaderID, "AXCheckBox");
}
