#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/KeyEvents.h"
#include "platform/WindowAccessibility.h"
#include "platform/Workspace.h"
#include "touchbar/wire/TouchBarState.h"

// What the expanded focus panel shows: each mode once in panel order, and which are on.
struct FocusPanelReading {
    struct Mode {
        std::string id;
        std::string name;
        bool operator==(const Mode&) const = default;
    };
    std::vector<Mode> modes;
    std::set<std::string> activeIDs;

    // Do Not Disturb when it is on, else the first mode in panel order that is on.
    std::optional<std::string> highlightedID() const;
    bool operator==(const FocusPanelReading&) const = default;
};

// An expanded focus panel, handed out only for the length of a `withFocusPanel` step; both
// operations act on whatever panel is open when they are called.
class FocusPanelSession {
public:
    virtual ~FocusPanelSession() = default;
    virtual std::optional<FocusPanelReading> reading() = 0;
    // Presses one mode's row; true when the press was accepted.
    virtual bool press(const std::string& modeIdentifier) = 0;
};

// The one way the focus service gets at the panel, so its tests can stand in for Control Center.
class FocusPanelAccess {
public:
    virtual ~FocusPanelAccess() = default;
    // Opens the focus panel out of sight, runs `step` against it and closes it again; the step's
    // flag, or false when the panel could not be opened and expanded (the step then never runs).
    virtual bool withFocusPanel(const std::function<bool(FocusPanelSession&)>& step) = 0;
};

// Drives Control Center the way a user would: its menu-bar item, a tile, a row. Keeps nothing
// between calls; every call finds the process, the item and the panel afresh. Each operation
// blocks its caller for up to a few seconds, waiting in short sleeps of the injected clock, and
// is meant for one serial queue only (the strip's accessibility queue), so two never overlap.
class ControlCenterAX final : public FocusPanelAccess {
public:
    struct Environment {
        platform::WindowAccessibility& ax;
        // Where the Control Center and menu-bar agent processes are looked up.
        platform::Workspace& workspace;
        // Escape goes through here.
        platform::KeyEventSink& keys;
        // The uncached accessibility trust check.
        std::function<bool()> isProcessTrusted;
        const platform::Clock& clock;
        std::function<void(double seconds)> sleep;
    };

    static constexpr const char* kControlCenterBundleID = "com.apple.controlcenter";
    static constexpr const char* kMenuBarAgentBundleID = "com.apple.MenuBarAgent";
    static constexpr const char* kPanelTitle = "控制中心";
    static constexpr const char* kMenuExtraID = "com.apple.menuextra.controlcenter";
    static constexpr const char* kFocusMenuExtraID = "com.apple.menuextra.focusmode";
    static constexpr const char* kFocusTileID = "controlcenter-focus-modes-compact-2";
    static constexpr const char* kFocusTileAltID = "controlcenter-focus-modes";
    static constexpr const char* kAirDropTileID = "controlcenter-airdrop";
    static constexpr const char* kFocusRowPrefix = "focus-mode-activity-";
    static constexpr const char* kFocusHeaderID = "focus-modes-header";
    static constexpr const char* kAirDropHeaderID = "airdrop-header";
    static constexpr const char* kAirDropContactsID = "airdrop-mode-contactsOnly";
    static constexpr const char* kAirDropEveryoneID = "airdrop-mode-everyone";
    static constexpr int kPanelNodeBudget = 3000;
    static constexpr int kMenuBarAgentNodeBudget = 12000;
    static constexpr double kHideTimeout = 2.0;
    static constexpr double kHidePoll = 0.003;
    static constexpr double kOffScreen = -8000;
    static constexpr double kOffScreenLeftEdge = -1000;
    static constexpr double kWaitInPanel = 1.5;
    static constexpr double kWaitInPanelPoll = 0.008;
    static constexpr double kGonePoll = 0.004;
    static constexpr uint16_t kEscapeKeyCode = 53;

    explicit ControlCenterAX(Environment environment) : env_(std::move(environment)) {}

    // Knows no process, no element and no key: the Linux stand-in, whose every operation ends
    // with "触控栏：找不到控制中心进程". `clock` times its waits.
    static std::shared_ptr<ControlCenterAX> unavailable(const platform::Clock& clock,
                                                        std::function<bool()> isProcessTrusted);

    bool withFocusPanel(const std::function<bool(FocusPanelSession&)>& step) override;
    // Moves AirDrop to the next mode: off, contacts only, everyone, off.
    bool cycleAirDrop();
    // Open a menu on screen and leave it open for the user to pick.
    bool openFocusMenu();
    bool openAirDropMenu();

    static std::string focusModeChildID(std::string_view modeIdentifier);

private:
    class Session;
    using Element = platform::AccessibleElement;
    using Step = std::function<bool()>;

    std::optional<int> processID(std::string_view bundleID);
    std::optional<int> controlCenterPID() { return processID(kControlCenterBundleID); }
    std::optional<Element> controlCenterApp();
    std::vector<Element> panelWindows(Element app);
    std::vector<Element> currentPanelWindows();
    std::string identifier(Element e);
    std::optional<Element> find(std::string_view id, std::string_view role, Element root, int limit);
    std::optional<Element> findPrefix(std::string_view prefix, Element root, int limit);
    std::optional<Element> findInPanel(std::string_view id, std::string_view role);
    std::optional<Element> findInPanelPrefix(std::string_view prefix);
    bool pressInPanel(std::string_view id, std::string_view role);
    bool waitInPanel(std::string_view id, std::string_view role, std::string_view prefix);
    bool waitPanelGone(double timeout);
    std::optional<platform::Rect> frame(Element e);
    bool hidePanelAsSoonAsVisible();
    std::optional<Element> menuBarItem(Element app);
    std::optional<Element> menuBarAgentItem(std::string_view id);
    void pressEscape();
    void closeLeftoverPanel();
    void dismissPanelIfOpen();
    void closePanel(Element app);
    bool expandAndRun(std::string_view tileID, std::string_view altTileID, std::string_view waitID,
                      std::string_view waitRole, std::string_view waitPrefix, const Step& step);
    bool hiddenOpening(std::string_view tileID, std::string_view altTileID, std::string_view waitID,
                       std::string_view waitRole, std::string_view waitPrefix, const Step& step);
    bool openPanelAndExpand(const std::vector<std::string_view>& tileIDs, std::string_view waitID,
                            std::string_view waitRole);
    bool visibleOpeningChecks();
    std::optional<FocusPanelReading> readFocusPanel();
    bool pressMode(const std::string& modeIdentifier);
    std::optional<AirDropMode> airDropModeNow();
    std::string airDropStep();

    Environment env_;
};
