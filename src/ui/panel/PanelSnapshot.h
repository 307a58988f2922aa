#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Base64.h"
#include "trust/MacPairingCoordinator.h"
#include "ui/panel/PanelSegments.h"

// What the panel's widgets draw, block by block: every text already looked up, symbols by
// their names, colours by role. Built by `PanelModel::snapshot()`.
namespace panel {

enum class Tint { primary, secondary, accent, green, orange, red, white };

struct SectionHeader {
    std::string title;
    std::string symbol;
    bool operator==(const SectionHeader&) const = default;
};

struct Header {
    bool dotGreen = false;
    std::string status;
    std::string version;  // "版本 v%@" filled
    bool updateDot = false;
    std::string versionTooltip;
    bool operator==(const Header&) const = default;
};

struct MainDisplayButton {
    std::optional<std::string> deviceID;
    int slot = 0;
    bool isMain = false;
    std::string symbol;
    std::string title;
    std::string help;
    bool operator==(const MainDisplayButton&) const = default;
};

struct DeviceRow {
    std::string id;
    std::string symbol;
    Tint symbolTint = Tint::secondary;
    std::string name;
    bool selected = false;
    std::vector<std::string> badges;
    std::optional<MainDisplayButton> mainDisplay;
    bool operator==(const DeviceRow&) const = default;
};

struct ActionRow {
    std::string entryID;
    std::string label;  // "对「%@」" filled
    std::optional<std::string> disconnect;  // "断开" while online
    std::optional<std::string> revoke;      // "撤销信任" with a device ID
    bool operator==(const ActionRow&) const = default;
};

struct RequestRow {
    std::string id;
    platform::Bytes requestID;
    std::string symbol;
    std::string title;
    std::string countdown;
    std::string deny;
    std::string allow;
    bool operator==(const RequestRow&) const = default;
};

struct WaitingBlock {
    std::string symbol;
    std::string title;
    std::string hint;
    std::optional<std::string> idleLine;  // orange, only while the phase is idle
    std::string cancel;
    bool operator==(const WaitingBlock&) const = default;
};

struct Line {
    std::string text;
    Tint tint = Tint::primary;
    bool operator==(const Line&) const = default;
};

// The block the coordinator's phase chooses.
struct PhaseBlock {
    enum class Kind { paired, verifying, newDevice, trusted, rejected, legacy };
    Kind kind = Kind::paired;
    std::string symbol;
    Tint symbolTint = Tint::secondary;
    std::string title;
    bool titleBold = false;
    std::vector<Line> lines;
    std::optional<std::string> reject;        // new device: "拒绝"
    std::optional<std::string> revoke;        // rejected and still trusted: "撤销信任"
    std::optional<std::string> allowThisRun;  // legacy: "放行本次"
    std::vector<PanelSegments<MacPairingCoordinator::LegacyPolicy>::Segment> legacySwitch;
    std::optional<ActionRow> actionRow;       // paired and trusted, for the selected entry
    std::optional<WaitingBlock> waiting;      // trusted, rejected while connected
    bool operator==(const PhaseBlock&) const = default;
};

// A confirmation shown as a card inside the panel.
struct AlertCard {
    enum class Kind { revoke, legacyAllow };
    Kind kind = Kind::revoke;
    std::string title;
    std::string message;
    std::string confirm;
    std::string cancel;
    bool destructive = false;
    bool operator==(const AlertCard&) const = default;
};

// The pairing card: the device list on top, then the notice, the requests and the phase block.
struct PairingCard {
    std::vector<DeviceRow> devices;
    std::optional<std::string> notice;
    std::vector<RequestRow> requests;
    PhaseBlock phase;
    bool operator==(const PairingCard&) const = default;
};

// Child 9 of the column: the display link block, the pairing waiting block, or nothing.
enum class DisplayGroupTop { linkBlock, waiting, nothing };

struct Snapshot {
    Header header;
    SectionHeader devicesHeader;
    PairingCard pairing;
    DisplayGroupTop displayGroupTop = DisplayGroupTop::nothing;
    std::optional<WaitingBlock> bodyWaiting;
    // The sections below the devices whose rows come later, in panel order.
    std::vector<SectionHeader> laterSections;
    std::optional<AlertCard> alert;
    bool operator==(const Snapshot&) const = default;
};

}  // namespace panel
