#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Base64.h"
#include "trust/PairingValues.h"
#include "ui/panel/PanelSegments.h"

// What the panel's widgets draw, block by block: every text already looked up, symbols by
// their names, colours by role. Built by `PanelModel::snapshot()`.
namespace panel {

enum class Tint { primary, secondary, accent, green, orange, red, white };

// What a looked-up format puts after its last placeholder ("（已连接）" of "%@（已连接）"), when
// `text`, made with it, ends so: kept whole where the name before it is shortened, so that what
// the text says of the name stays in sight.
inline std::string formatTail(const std::string& format, const std::string& text) {
    const auto at = format.rfind("%@");
    if (at == std::string::npos) return {};
    const std::string tail = format.substr(at + 2);
    if (tail.size() >= text.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return {};
    return tail;
}

struct SectionHeader {
    std::string title;
    std::string symbol;
    bool operator==(const SectionHeader&) const = default;
};

struct Header {
    bool dotGreen = false;
    std::string status;
    std::string statusTooltip;  // the status line's whole note, when it carries one
    std::string version;        // "版本 v%@" filled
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
    std::string nameTail;  // the end of `name` that says the state, never shortened
    bool selected = false;
    std::vector<std::string> badges;
    std::optional<MainDisplayButton> mainDisplay;
    bool operator==(const DeviceRow&) const = default;
};

struct ActionRow {
    std::string entryID;
    std::string label;                      // "对「%@」" filled
    std::string labelTail;                  // what follows the name in it
    std::optional<std::string> disconnect;  // "断开" while online
    std::optional<std::string> revoke;      // "撤销信任" with a device ID
    bool operator==(const ActionRow&) const = default;
};

struct RequestRow {
    std::string id;
    platform::Bytes requestID;
    std::string symbol;
    std::string title;
    std::string titleTail;  // "（请求匹配）", kept whole where the name is shortened
    std::string countdown;
    // Set when the device ID is paired under another key: allowing replaces that key.
    std::optional<std::string> replacesKey;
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
    // The line carries a tablet's name: one line, shortened at its end where it is too long, as
    // a name need not break between words; `tail` (what follows the name) stays whole.
    bool name = false;
    std::string tail{};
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
    bool titleIsName = false;  // the rejected tablet's name: one line, shortened at its end
    std::vector<Line> lines;
    std::optional<std::string> reject;        // new device: "拒绝"
    std::optional<std::string> revoke;        // rejected and still trusted: "撤销信任"
    std::optional<std::string> allowThisRun;  // legacy: "放行本次"
    std::vector<PanelSegments<PairingLegacyPolicy>::Segment> legacySwitch;
    std::optional<ActionRow> actionRow;   // paired and trusted, for the selected entry
    std::optional<WaitingBlock> waiting;  // trusted, rejected while connected
    bool operator==(const PhaseBlock&) const = default;
};

// A confirmation shown as a card inside the panel.
struct AlertCard {
    enum class Kind { revoke, legacyAllow, bootAutoLock };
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

// One segment of a picker as drawn, whatever the picker's item type.
struct Segment {
    std::string title;
    bool selected = false;
    bool enabled = true;
    bool operator==(const Segment&) const = default;
};

// A labelled picker row; `id` names it ("transport", "captureMode", "mirrorFit", "quality",
// "displaySize").
struct SegmentRow {
    std::string id;
    std::string label;
    std::vector<Segment> segments;
    bool operator==(const SegmentRow&) const = default;
};

// The devices section's last row: this Mac's addresses for a typed connection.
struct DirectAddressRow {
    std::string title;
    std::string address;  // the addresses, or the placeholder when there are none
    bool hasAddress = false;
    std::optional<std::string> copy;  // "复制" or "已复制", only with an address
    bool operator==(const DirectAddressRow&) const = default;
};

struct TransferRow {
    std::string title;
    std::string detail;
    std::string open;
    bool operator==(const TransferRow&) const = default;
};

// The second-screen row and the transport picker, shown while the tablet is connected.
struct LinkBlock {
    std::string symbol;
    std::string title;
    std::string detail;
    SegmentRow transport;
    bool operator==(const LinkBlock&) const = default;
};

struct DisplaySettings {
    std::optional<LinkBlock> link;
    SegmentRow captureMode;
    std::optional<SegmentRow> mirrorFit;  // only in mirror mode
    SegmentRow quality;
    std::string adjustDisplay;
    SegmentRow displaySize;
    bool operator==(const DisplaySettings&) const = default;
};

struct SwitchRow {
    std::string symbol;
    std::string title;
    bool on = false;
    bool enabled = true;
    std::optional<std::string> note;  // orange, under the switch
    bool operator==(const SwitchRow&) const = default;
};

// A permission row: a green check with "已授权", or a warning with a button that asks.
struct PermissionRow {
    std::string id;  // "screenCapture", "accessibility", "localNetwork"
    std::string symbol;
    Tint symbolTint = Tint::secondary;
    std::string title;
    std::optional<std::string> grantedLabel;
    std::optional<std::string> button;
    std::string tooltip;
    // What is missing for the row to work and what to install, orange under the row.
    std::optional<std::string> note;
    bool operator==(const PermissionRow&) const = default;
};

struct Permissions {
    std::vector<PermissionRow> rows;
    std::string guide;
    bool operator==(const Permissions&) const = default;
};

struct UpdateBlock {
    // What the trailing control does.
    enum class Action { check, install, cancel, none };
    std::string title;
    std::string status;
    std::string statusTooltip;  // the build's whole version, where it is longer than the short one
    Action action = Action::check;
    std::string actionTitle;  // empty with a spinner
    bool prominent = false;
    bool spinner = false;
    std::optional<double> progress;  // while downloading, 0 to 1
    std::optional<std::string> notes;
    std::optional<std::string> openDownload;
    bool operator==(const UpdateBlock&) const = default;
};

struct Footer {
    std::string openLog;
    std::string quit;
    // What an action could not do, shown under the row until the next action or the panel hides.
    std::optional<std::string> note;
    bool operator==(const Footer&) const = default;
};

// Child 9 of the column: the display link block, the pairing waiting block, or nothing.
enum class DisplayGroupTop { linkBlock, waiting, nothing };

struct Snapshot {
    Header header;
    SectionHeader devicesHeader;
    PairingCard pairing;
    DisplayGroupTop displayGroupTop = DisplayGroupTop::nothing;
    std::optional<WaitingBlock> bodyWaiting;
    DirectAddressRow directAddress;
    // The headers of the sections below the devices, in panel order: transfer, display
    // layout, audio, permissions, security, updates.
    std::vector<SectionHeader> laterSections;
    TransferRow transfer;
    DisplaySettings display;
    SwitchRow audio;
    Permissions permissions;
    SwitchRow launchAtLogin;
    SwitchRow bootAutoLock;
    UpdateBlock update;
    Footer footer;
    std::optional<AlertCard> alert;
    bool operator==(const Snapshot&) const = default;
};

}  // namespace panel
