/*
 * Plays Control Center as a small state machine whose screen is a set of elements and windows in a
 * shared window table. Code under test presses elements and writes attributes through the table,
 * whose hooks lead to `onAction` and `onWrite`; Escape arrives through `post`. A press that takes
 * time only sets a due time, and `applyDue` carries it out once the clock has passed it, normally
 * from `advance`. The script doubles as live state: presses change its focus modes and AirDrop
 * setting, and the rows are rewritten from it. The state shared by these paths is guarded by
 * `mutex_`.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/KeyEvents.h"
#include "platform/sim/SimWindowTable.h"

namespace platform {

// A scripted Control Center on the simulated window table: its process and the menu-bar
// agent's, the menu-bar items, a panel window that appears some time after the item is pressed
// (and may jump back on screen a few times after being moved), the focus and AirDrop tiles
// whose rows appear after a press, Escape closing the panel, and a count of every press. It is
// also the key sink the Escape presses go through. Time only moves through `advance`, which
// tests hand to the code under test as its sleep.
class SimControlCenter final : public KeyEventSink {
public:
    static constexpr int kControlCenterPid = 480;
    static constexpr int kMenuBarAgentPid = 481;
    static constexpr uint64_t kPanelWindow = 48'000;
    static constexpr uint64_t kDecoyWindow = 48'001;

    // `unreadable` is shown as switched on with neither mode row checked, so a reader finds no
    // mode it can name.
    enum class AirDrop { off, contactsOnly, everyone, unreadable };
    struct FocusMode {
        std::string identifier;
        std::string name;
        bool on = false;
    };
    struct Script {
        bool controlCenterRunning = true;
        bool menuBarAgentRunning = true;
        // Control Center's own item sits in its "AXExtrasMenuBar"; otherwise in the agent's tree.
        bool itemInExtrasMenuBar = true;
        // The separate focus-mode item of the menu bar, in the agent's tree.
        bool separateFocusItem = false;
        // The item's top edge; above the screen (below 0) a press opens nothing.
        double itemY = 0;
        // Both delays are in the seconds of the test clock and start at the press. With 0 the
        // change happens inside the press itself, because the press handlers call `applyDue` at
        // once.
        double panelDelay = 0.05;
        double rowsDelay = 0.02;
        // How many moves of the panel Control Center undoes before one sticks.
        int movesUndone = 0;
        // Escapes needed to close the panel; 0 means Escape never closes it.
        int escapesToClose = 1;
        // The focus tile's identifier: the compact one, or the plain one.
        bool compactFocusTile = true;
        // Plain elements in front of the tiles, for the search budget.
        int fillerNodes = 0;
        // Rows that come with a name or without one.
        std::vector<FocusMode> modes = {
            {"com.apple.donotdisturb.mode.default", "勿扰模式", false},
            {"com.apple.focus.work", "工作", false},
            {"com.apple.focus.personal-time", "个人", false},
        };
        AirDrop airDrop = AirDrop::off;
    };

    SimControlCenter(SimWindowTable& table, TestClock& clock) : SimControlCenter(table, clock, Script()) {}
    SimControlCenter(SimWindowTable& table, TestClock& clock, Script script)
        : table_(table), clock_(clock), script_(std::move(script)) {
        // An app that is not running is left out of the app list only; `buildMenuBar` still writes
        // its elements.
        if (script_.controlCenterRunning) {
            table_.addApp({kControlCenterPid, "com.apple.controlcenter", "控制中心", false, std::nullopt});
        }
        if (script_.menuBarAgentRunning)
            table_.addApp({kMenuBarAgentPid, "com.apple.MenuBarAgent", "MenuBarAgent", false, std::nullopt});
        buildMenuBar();
        // Both hooks capture `this`, so the object must stay where it is while they are set. The
        // destructor clears them, which also means the table has to outlive this object.
        table_.setActionHook([this](AccessibleElement e, std::string_view action) { return onAction(e, action); });
        table_.setWriteHook([this](AccessibleElement e, std::string_view attribute, const AttributeValue& value) {
            onWrite(e, attribute, value);
        });
    }
    ~SimControlCenter() override {
        table_.setActionHook(nullptr);
        table_.setWriteHook(nullptr);
    }

    // --- driving ---
    // The sleep of the code under test: moves the clock and lets due changes happen.
    void advance(double seconds) {
        // The clock moves before the lock is taken, then due changes are applied against the new
        // time. A press at uptime 10 with a delay of 0.05 is due at 10.05: `advance(0.04)` shows
        // nothing, a further `advance(0.02)` opens the panel.
        clock_.advance(seconds);
        std::lock_guard lock(mutex_);
        applyDue();
    }
    // A panel left open from before (a leftover of the user's, say).
    void openPanelNow() {
        std::lock_guard lock(mutex_);
        openPanel();
    }
    // A window of Control Center's whose title is nearly the panel's, holding the same tiles.
    void addDecoyWindow(const std::string& title) {
        SimWindowTable::Window w;
        w.id = kDecoyWindow;
        w.pid = kControlCenterPid;
        w.frame = {900, 30, 300, 400};
        w.title = title;
        // The same tile handles as in the real panel, so a tile pressed here acts on the real
        // panel if that is open and is ignored and uncounted otherwise. Rows are listed only under
        // the real panel.
        w.children = {kFocusTile, kAirDropTile};
        table_.addWindow(w);
        std::lock_guard lock(mutex_);
        writeTiles();
    }

    // --- inspection ---
    bool panelOpen() {
        std::lock_guard lock(mutex_);
        return panelOpen_;
    }
    std::optional<Rect> panelFrame() {
        return table_.window(kPanelWindow) ? std::optional(table_.window(kPanelWindow)->frame) : std::nullopt;
    }
    // Presses of one identifier ("com.apple.menuextra.controlcenter", a tile, a row).
    int presses(const std::string& identifier) {
        std::lock_guard lock(mutex_);
        // An identifier that was never pressed gives 0; the lookup inserts that entry, which is
        // why this method is not const.
        return presses_[identifier];
    }
    int escapes() {
        std::lock_guard lock(mutex_);
        return escapes_;
    }
    std::vector<KeyStroke> strokes() {
        std::lock_guard lock(mutex_);
        return strokes_;
    }
    AirDrop airDrop() {
        std::lock_guard lock(mutex_);
        return script_.airDrop;
    }
    std::vector<std::string> activeModes() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& m : script_.modes) {
            if (m.on) out.push_back(m.identifier);
        }
        return out;
    }
    // Unlike a press on a row, this leaves the other modes as they are, so a test can have several
    // on at once. Rows on screen are rewritten straight away; otherwise the change shows when rows
    // next appear.
    void setModeOn(const std::string& identifier, bool on) {
        std::lock_guard lock(mutex_);
        for (auto& m : script_.modes) {
            if (m.identifier == identifier) m.on = on;
        }
        if (expanded_ == Expanded::focus && rowsShown_) writeFocusRows();
    }

    // --- KeyEventSink ---
    bool post(const KeyStroke& stroke) override {
        std::lock_guard lock(mutex_);
        strokes_.push_back(stroke);
        // Only the key-down counts as an Escape; the key-up is recorded in `strokes_` and nothing
        // more.
        if (stroke.keyCode == 53 && stroke.isDown) {
            ++escapes_;
            ++escapesWhileOpen_;
            // With `escapesToClose` at 2, the first Escape leaves the panel open and the second
            // closes it. An Escape sent while the panel is still due does not cancel it, and
            // `openPanel` sets this count back to 0.
            if (panelOpen_ && script_.escapesToClose > 0 && escapesWhileOpen_ >= script_.escapesToClose) closePanel();
        }
        return true;
    }
    // The process id is ignored: a stroke aimed at any process counts as if posted globally.
    bool postToProcess(const KeyStroke& stroke, int) override { return post(stroke); }

private:
    enum class Expanded { none, focus, airDrop };
    static constexpr uint64_t kBase = 1ull << 36;
    static constexpr uint64_t kExtrasBar = kBase + 1;
    static constexpr uint64_t kMenuItem = kBase + 2;
    static constexpr uint64_t kAgentWindow = kBase + 3;
    static constexpr uint64_t kAgentBar = kBase + 4;
    static constexpr uint64_t kFocusItem = kBase + 5;
    static constexpr uint64_t kFocusTile = kBase + 10;
    static constexpr uint64_t kAirDropTile = kBase + 11;
    static constexpr uint64_t kFocusGroup = kBase + 12;
    static constexpr uint64_t kFocusHeader = kBase + 13;
    static constexpr uint64_t kAirDropGroup = kBase + 14;
    static constexpr uint64_t kAirDropHeader = kBase + 15;
    static constexpr uint64_t kAirDropContacts = kBase + 16;
    static constexpr uint64_t kAirDropEveryone = kBase + 17;
    // Row i has handle kRowBase + i, and fillers start at kBase + 10'000, so the ranges stay apart
    // up to 9,900 modes.
    static constexpr uint64_t kRowBase = kBase + 100;
    static constexpr uint64_t kFillerBase = kBase + 10'000;
    static constexpr Rect kPanelHome{1100, 30, 320, 500};

    static SimWindowTable::Element identified(const std::string& identifier, const std::string& role = "AXButton") {
        SimWindowTable::Element e;
        e.attributes["AXIdentifier"] = identifier;
        e.attributes["AXRole"] = role;
        return e;
    }

    // Runs from the constructor before the hooks are set, so it needs no lock. The item's handle
    // is the same in both layouts; only the parent that lists it differs.
    void buildMenuBar() {
        auto item = identified("com.apple.menuextra.controlcenter", "AXMenuBarItem");
        item.attributes["AXPosition"] = Point{1300, script_.itemY};
        item.attributes["AXSize"] = Size{30, 24};
        table_.setElement(kMenuItem, item);
        SimWindowTable::Element agentBar;
        if (script_.itemInExtrasMenuBar) {
            SimWindowTable::Element bar;
            bar.children = {kMenuItem};
            table_.setElement(kExtrasBar, bar);
            table_.setAppAttribute(kControlCenterPid, "AXExtrasMenuBar", AccessibleElement{kExtrasBar});
        } else {
            agentBar.children.push_back(kMenuItem);
        }
        if (script_.separateFocusItem) {
            table_.setElement(kFocusItem, identified("com.apple.menuextra.focusmode", "AXMenuBarItem"));
            agentBar.children.push_back(kFocusItem);
        }
        // The agent keeps its items under a window of its own.
        SimWindowTable::Element agentWindow;
        agentWindow.children = {kAgentBar};
        table_.setElement(kAgentWindow, agentWindow);
        table_.setElement(kAgentBar, agentBar);
        // Points at the window and not at the bar, so the agent's items lie one level deeper than
        // an item in Control Center's own bar.
        table_.setAppAttribute(kMenuBarAgentPid, "AXExtrasMenuBar", AccessibleElement{kAgentWindow});
    }

    std::string focusTileID() const {
        return script_.compactFocusTile ? "controlcenter-focus-modes-compact-2" : "controlcenter-focus-modes";
    }

    void writeTiles() {
        table_.setElement(kFocusTile, identified(focusTileID()));
        table_.setElement(kAirDropTile, identified("controlcenter-airdrop"));
    }

    // Builds the panel's child list from the current state, so `rowsShown_` and `expanded_` must
    // be updated before the call. Fillers come first: with two of them the list is filler 0,
    // filler 1, focus tile, AirDrop tile, then the row group if one is showing.
    std::vector<uint64_t> panelChildren() const {
        std::vector<uint64_t> children;
        for (int i = 0; i < script_.fillerNodes; ++i) children.push_back(kFillerBase + static_cast<uint64_t>(i));
        children.push_back(kFocusTile);
        children.push_back(kAirDropTile);
        if (rowsShown_ && expanded_ == Expanded::focus) children.push_back(kFocusGroup);
        if (rowsShown_ && expanded_ == Expanded::airDrop) children.push_back(kAirDropGroup);
        return children;
    }

    void openPanel() {
        // Cleared even when the panel is already open, so a pending press cannot open it again
        // after it has been closed.
        panelDue_.reset();
        if (panelOpen_) return;
        panelOpen_ = true;
        escapesWhileOpen_ = 0;
        // Undone moves and Escapes are counted per opening, so a reopened panel resists again as
        // scripted.
        undoneSoFar_ = 0;
        expanded_ = Expanded::none;
        rowsShown_ = false;
        for (int i = 0; i < script_.fillerNodes; ++i) {
            table_.setElement(kFillerBase + static_cast<uint64_t>(i), SimWindowTable::Element{});
        }
        writeTiles();
        SimWindowTable::Window w;
        w.id = kPanelWindow;
        w.pid = kControlCenterPid;
        w.frame = kPanelHome;
        w.title = "控制中心";
        w.children = panelChildren();
        table_.addWindow(w);
    }

    void closePanel() {
        panelOpen_ = false;
        panelDue_.reset();
        // Drops rows still on their way, so they cannot turn up in a panel opened later. The tile
        // elements stay in the table, and `onAction` ignores them while the panel is closed.
        rowsDue_.reset();
        expanded_ = Expanded::none;
        rowsShown_ = false;
        table_.removeWindow(kPanelWindow);
    }

    void writeFocusRows() {
        std::vector<uint64_t> rows{kFocusHeader};
        table_.setElement(kFocusHeader, identified("focus-modes-header", "AXHeading"));
        for (size_t i = 0; i < script_.modes.size(); ++i) {
            const auto& m = script_.modes[i];
            auto row = identified("focus-mode-activity-" + m.identifier, "AXCheckBox");
            row.attributes["AXValue"] = m.on ? 1.0 : 0.0;
            // A mode without a name gets no description attribute at all, which leaves the
            // identifier as the only way to recognise its row.
            if (!m.name.empty()) row.attributes["AXDescription"] = m.name;
            table_.setElement(kRowBase + i, row);
            rows.push_back(kRowBase + i);
        }
        SimWindowTable::Element group;
        group.children = rows;
        table_.setElement(kFocusGroup, group);
    }

    // Also called after a press, when the panel already lists the group: rewriting the group under
    // the same handle is enough to change what is shown. When AirDrop is off the group holds the
    // header alone, and both mode rows are removed from the table.
    void writeAirDropRows() {
        const auto mode = script_.airDrop;
        auto header = identified("airdrop-header", "AXCheckBox");
        header.attributes["AXValue"] = mode == AirDrop::off ? 0.0 : 1.0;
        table_.setElement(kAirDropHeader, header);
        SimWindowTable::Element group;
        group.children = {kAirDropHeader};
        if (mode != AirDrop::off) {
            auto contacts = identified("airdrop-mode-contactsOnly", "AXCheckBox");
            contacts.attributes["AXValue"] = mode == AirDrop::contactsOnly ? 1.0 : 0.0;
            auto everyone = identified("airdrop-mode-everyone", "AXCheckBox");
            everyone.attributes["AXValue"] = mode == AirDrop::everyone ? 1.0 : 0.0;
            table_.setElement(kAirDropContacts, contacts);
            table_.setElement(kAirDropEveryone, everyone);
            group.children.push_back(kAirDropContacts);
            group.children.push_back(kAirDropEveryone);
        } else {
            table_.removeElement(kAirDropContacts);
            table_.removeElement(kAirDropEveryone);
        }
        table_.setElement(kAirDropGroup, group);
    }

    void showRows() {
        rowsDue_.reset();
        // Must be set before `panelChildren` below, which lists the row group only when this is
        // true. The rows are written first so that the panel never lists a group without its
        // elements.
        rowsShown_ = true;
        if (expanded_ == Expanded::focus) writeFocusRows();
        if (expanded_ == Expanded::airDrop) writeAirDropRows();
        table_.setWindowChildren(kPanelWindow, panelChildren());
    }

    // The caller must hold `mutex_`. A change falls due when the clock reaches its time exactly,
    // not only once it is past.
    void applyDue() {
        const double now = clock_.uptime();
        if (panelDue_ && now >= *panelDue_) openPanel();
        if (rowsDue_ && now >= *rowsDue_ && panelOpen_) showRows();
    }

    // Pressing a tile again, even the one already expanded, takes its rows away and starts the
    // delay afresh. Only one tile is expanded at a time.
    void expand(Expanded which) {
        expanded_ = which;
        rowsShown_ = false;
        rowsDue_ = clock_.uptime() + script_.rowsDelay;
        table_.setWindowChildren(kPanelWindow, panelChildren());
        applyDue();
    }

    // Returns 0 for a press the script handles and nullopt for anything else, including other
    // actions and tiles or rows pressed while the panel is closed; those are not counted either.
    std::optional<int> onAction(AccessibleElement e, std::string_view action) {
        if (action != "AXPress") return std::nullopt;
        std::lock_guard lock(mutex_);
        const uint64_t h = e.handle;
        if (h == kMenuItem) {
            ++presses_["com.apple.menuextra.controlcenter"];
            // Comes after the count and before the toggle, so such a press is still counted, and
            // it does not close an open panel either.
            if (script_.itemY < 0) return 0;  // an auto-hidden menu bar: the press opens nothing
            if (panelOpen_) {
                closePanel();
            } else {
                // A second press before the panel shows does not cancel it but restarts the wait:
                // with a delay of 0.05, presses at 0 and 0.03 open it at 0.08.
                panelDue_ = clock_.uptime() + script_.panelDelay;
                applyDue();
            }
            return 0;
        }
        if (h == kFocusItem) {
            ++presses_["com.apple.menuextra.focusmode"];
            return 0;
        }
        if (!panelOpen_) return std::nullopt;
        if (h == kFocusTile) {
            ++presses_[focusTileID()];
            expand(Expanded::focus);
            return 0;
        }
        if (h == kAirDropTile) {
            ++presses_["controlcenter-airdrop"];
            expand(Expanded::airDrop);
            return 0;
        }
        if (h >= kRowBase && h < kRowBase + script_.modes.size()) {
            auto& pressed = script_.modes[h - kRowBase];
            ++presses_["focus-mode-activity-" + pressed.identifier];
            // Read before the loop, which clears the pressed mode as well. At most one mode is on
            // afterwards: pressing "work" while it is on leaves none on, and pressing "personal"
            // while "work" is on leaves only "personal".
            const bool turnOn = !pressed.on;
            for (auto& m : script_.modes) m.on = false;
            pressed.on = turnOn;
            writeFocusRows();
            return 0;
        }
        if (h == kAirDropHeader) {
            ++presses_["airdrop-header"];
            // Switching on from the header gives `everyone`, whatever mode was set before it was
            // switched off.
            script_.airDrop = script_.airDrop == AirDrop::off ? AirDrop::everyone : AirDrop::off;
            writeAirDropRows();
            return 0;
        }
        if (h == kAirDropContacts || h == kAirDropEveryone) {
            const bool contacts = h == kAirDropContacts;
            ++presses_[contacts ? "airdrop-mode-contactsOnly" : "airdrop-mode-everyone"];
            script_.airDrop = contacts ? AirDrop::contactsOnly : AirDrop::everyone;
            writeAirDropRows();
            return 0;
        }
        return std::nullopt;
    }

    void onWrite(AccessibleElement e, std::string_view attribute, const AttributeValue&) {
        // Compares an element handle with a window id, so this relies on the table using the
        // window's id as its element handle.
        if (e.handle != kPanelWindow || attribute != "AXPosition") return;
        std::lock_guard lock(mutex_);
        // With `movesUndone` at 2, the first two position writes each set the frame back to
        // kPanelHome, size included, and the third is left alone.
        if (undoneSoFar_ < script_.movesUndone) {
            ++undoneSoFar_;
            table_.setWindowFrame(kPanelWindow, kPanelHome);
        }
    }

    SimWindowTable& table_;
    TestClock& clock_;
    // Held while the table is being changed, and not recursive: a table call made under it must
    // not run the hooks for a press or a panel move on the same thread.
    std::mutex mutex_;
    Script script_;
    bool panelOpen_ = false;
    std::optional<double> panelDue_;
    std::optional<double> rowsDue_;
    Expanded expanded_ = Expanded::none;
    bool rowsShown_ = false;
    int undoneSoFar_ = 0;
    int escapes_ = 0;
    int escapesWhileOpen_ = 0;
    std::map<std::string, int> presses_;
    std::vector<KeyStroke> strokes_;
};

}  // namespace platform
