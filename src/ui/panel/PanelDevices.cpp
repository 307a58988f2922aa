/*
 * Builds the panel's device list afresh from the services' current state on each call, so nothing
 * here caches a device between calls. Selection, rows and actions go through that one list and
 * find a device by its entry id, which is why a press for an entry that has since gone does
 * nothing. Revoking takes two steps through shared pending fields: it is staged first, then
 * confirmed, cancelled or dismissed. The main-display switch turns a device and slot into a
 * virtual display id, then either sets that display as main or restores the earlier arrangement,
 * leaving a notice in the state when that fails.
 */
#include <set>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/UnicodeText.h"
#include "ui/panel/PanelModel.h"

// The devices section: the primary tablet, the second one and the absent trusted ones; the
// selection with its action row, the trust revocation and the main-display switch.

std::vector<PanelModel::DeviceEntry> PanelModel::deviceEntries() {
    // The order matters: primary, second, then absent trusted ones. The selection falls back to
    // the first online entry, or else to the front one.
    std::vector<DeviceEntry> entries;
    std::set<std::string> listed;

    const Phase phase = services_.pairingPhase();
    std::string label;
    std::optional<std::string> primaryID;
    if (const auto* card = phase.card()) {
        label = card->model ? *card->model : card->name;
        primaryID = card->deviceID;
    } else {
        // Shown as it is: a model name, not a text of ours.
        label = services_.lastPeerModel().value_or("iPad");
    }
    // Without a card the entry is a placeholder for the last tablet; while no tablet is
    // linked, a trusted one listed below stands for it, so no tablet is listed twice.
    const bool connected = services_.hubState().kind() == ConnectionState::Case::connected;
    // With no card, no link and one trusted tablet, only the trusted row appears. With no trusted
    // tablet either, the placeholder is listed offline and without a device id.
    const bool placeholderStandsIn = !primaryID && !connected && !services_.trustedPeers().empty();
    if (!label.empty() && !placeholderStandsIn) {
        // The last field is the slot: 0 for the primary, 1 for the second device and -1 for an
        // absent one, which has no display.
        entries.push_back({"primary", DeviceEntry::Kind::primary, label, primaryID,
                           services_.hubState().kind() == ConnectionState::Case::connected, 0});
        // Marked only when its row was really added. A card with an empty label adds no row, so
        // its tablet can still appear among the trusted ones below.
        if (primaryID) listed.insert(*primaryID);
    }
    if (const auto second = services_.secondDevice()) {
        entries.push_back({"secondary", DeviceEntry::Kind::secondary, second->name, second->deviceID, true, 1});
        listed.insert(second->deviceID);
    }
    for (const auto& peer : services_.trustedPeers()) {
        if (listed.count(peer.deviceID)) continue;
        // The prefix keeps these ids apart from the fixed "primary" and "secondary". A tablet's
        // entry id therefore changes when it connects, from "trust:" plus its device id to
        // "primary".
        entries.push_back(
            {"trust:" + peer.deviceID, DeviceEntry::Kind::offline, peer.displayName, peer.deviceID, false, -1});
    }
    return entries;
}

// The stored key counts only while an entry still has it. If "trust:A" was chosen and A then
// connects as "primary", the choice falls to the first online entry. The stored key is not
// cleared, so it applies again once "trust:A" is back in the list.
std::optional<std::string> PanelModel::effectiveSelectedKey() {
    const auto entries = deviceEntries();
    if (state_.selectedDeviceKey) {
        for (const auto& e : entries)
            if (e.id == *state_.selectedDeviceKey) return e.id;
    }
    for (const auto& e : entries)
        if (e.isOnline) return e.id;
    if (!entries.empty()) return entries.front().id;
    return std::nullopt;
}

std::optional<PanelModel::DeviceEntry> PanelModel::selectedEntry() {
    const auto key = effectiveSelectedKey();
    if (!key) return std::nullopt;
    // The list is built a second time here, so an entry that left it in between gives nothing.
    for (const auto& e : deviceEntries())
        if (e.id == *key) return e;
    return std::nullopt;
}

std::vector<panel::DeviceRow> PanelModel::deviceRows() {
    std::vector<panel::DeviceRow> rows;
    const auto selected = effectiveSelectedKey();
    const bool ready = peerFullyReady();
    const bool hasSecond = services_.secondDevice().has_value();
    for (const auto& e : deviceEntries()) {
        panel::DeviceRow row;
        row.id = e.id;
        row.selected = selected && *selected == e.id;
        const bool phone = e.kind == DeviceEntry::Kind::secondary;
        if (e.isOnline) {
            row.symbol = phone ? "iphone" : "ipad";
            row.symbolTint = row.selected ? panel::Tint::accent : panel::Tint::green;
        } else {
            row.symbol = phone ? "iphone.slash" : "ipad.badge.exclamationmark";
            row.symbolTint = panel::Tint::secondary;
        }
        const std::string shown = platform::shownName(e.name);
        // Offline is tested first. Of the online entries only the primary waits for peerFullyReady
        // and reads as matching until then; the second device reads as connected at once.
        if (!e.isOnline) {
            row.name = LMFormat("%@（未连接）", {shown});
            row.nameTail = panel::formatTail(LMText("%@（未连接）"), row.name);
        } else if (e.kind != DeviceEntry::Kind::primary || ready) {
            row.name = LMFormat("%@（已连接）", {shown});
            row.nameTail = panel::formatTail(LMText("%@（已连接）"), row.name);
        } else {
            row.name = LMFormat("%@（匹配中）", {shown});
            row.nameTail = panel::formatTail(LMText("%@（匹配中）"), row.name);
        }
        if (e.kind == DeviceEntry::Kind::primary && e.isOnline && !state_.transportLabel.empty())
            row.badges.push_back(LMText(state_.transportLabel));
        if (e.isOnline && e.slot == 1) row.badges.push_back(LMText("Wi-Fi"));
        // The switch needs a slot of 0 or 1, so offline trusted rows, at -1, get none, and neither
        // does a primary that is still matching.
        if (e.isOnline && ((e.slot == 0 && ready) || (e.slot == 1 && hasSecond))) {
            panel::MainDisplayButton b;
            b.deviceID = e.deviceID;
            b.slot = e.slot;
            b.isMain = isMainDisplay(e.deviceID, e.slot);
            b.symbol = b.isMain ? "checkmark.square.fill" : "square";
            b.title = LMText("设为主显示器");
            b.help = b.isMain ? LMText("这块屏现在是主显示器 —— 再点一次还原上一次的排列")
                              : LMText("把这块虚拟屏设为主显示器（菜单栏与程序坞会跟过去）");
            row.mainDisplay = b;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<panel::ActionRow> PanelModel::actionRow() {
    const auto entry = selectedEntry();
    if (!entry) return std::nullopt;
    panel::ActionRow row;
    row.entryID = entry->id;
    row.label = LMFormat("对「%@」", {platform::shownName(entry->name)});
    row.labelTail = panel::formatTail(LMText("对「%@」"), row.label);
    if (entry->isOnline) row.disconnect = LMText("断开");
    // Revoking needs a device id but no link, so an absent trusted tablet offers only this, and an
    // online placeholder without a card offers only the disconnect.
    if (entry->deviceID && !entry->deviceID->empty()) row.revoke = LMText("撤销信任");
    // A line that names the tablet and offers nothing to do with it is left out.
    if (!row.disconnect && !row.revoke) return std::nullopt;
    return row;
}

// The key is stored unchecked; effectiveSelectedKey ignores it while no entry matches.
void PanelModel::selectDevice(const std::string& key) {
    assign(state_.selectedDeviceKey, std::optional<std::string>(key));
}

void PanelModel::disconnect(const std::string& entryID) {
    for (const auto& e : deviceEntries()) {
        if (e.id != entryID || !e.isOnline) continue;
        // A note about the picture of a tablet that is going away no longer helps.
        assign(state_.mainDisplayNotice, std::optional<std::string>());
        if (e.kind == DeviceEntry::Kind::primary) services_.disconnectCurrentPeer();
        if (e.kind == DeviceEntry::Kind::secondary) services_.disconnectSecondary();
        return;
    }
}

void PanelModel::stageRevoke(const std::string& entryID) {
    for (const auto& e : deviceEntries()) {
        if (e.id != entryID || !e.deviceID || e.deviceID->empty()) continue;
        // The name is copied because the alert may outlast the entry. It is set before the id,
        // since the id alone makes revokeAlert show something.
        assign(state_.pendingRevokeName, std::optional<std::string>(e.name));
        assign(state_.pendingRevokeDeviceID, e.deviceID);
        return;
    }
}

std::optional<panel::AlertCard> PanelModel::revokeAlert() {
    if (!state_.pendingRevokeDeviceID) return std::nullopt;
    const std::string name = state_.pendingRevokeName ? *state_.pendingRevokeName : LMText("这台设备");
    return panel::AlertCard{panel::AlertCard::Kind::revoke,
                            LMFormat("撤销对「%@」的信任？", {platform::shownName(name)}),
                            LMText("撤销后，这台设备要重新配对才能控制这台 Mac。"),
                            LMText("撤销信任"),
                            LMText("取消"),
                            true};
}

// Without a staged id this revokes nothing, so a second press is harmless, and so is one after a
// dismissal.
void PanelModel::confirmRevoke() {
    if (state_.pendingRevokeDeviceID) services_.revoke(*state_.pendingRevokeDeviceID);
    assign(state_.pendingRevokeDeviceID, std::optional<std::string>());
    assign(state_.pendingRevokeName, std::optional<std::string>());
}

void PanelModel::cancelRevoke() {
    assign(state_.pendingRevokeDeviceID, std::optional<std::string>());
    assign(state_.pendingRevokeName, std::optional<std::string>());
}

// Clearing the id is enough to take the alert away. The name stays until the next stageRevoke
// overwrites it or a confirm or cancel clears it.
void PanelModel::dismissRevoke() { assign(state_.pendingRevokeDeviceID, std::optional<std::string>()); }

uint32_t PanelModel::displayIDFor(const std::optional<std::string>& deviceID, int slot) {
    int serviceSlot = slot == 1 ? 1 : 0;
    // The owner of display 0 wins over the slot passed in: a device asked for with slot 1 that
    // owns display 0 gets display 0. Any slot other than 1, -1 included, also means 0.
    if (deviceID && !deviceID->empty() && services_.displayOwnerDeviceID(0) == *deviceID) serviceSlot = 0;
    return services_.virtualDisplayID(serviceSlot);
}

bool PanelModel::isMainDisplay(const std::optional<std::string>& deviceID, int slot) {
    return services_.isMainDisplay(displayIDFor(deviceID, slot));
}

void PanelModel::toggleMainDisplay(const std::optional<std::string>& deviceID, int slot) {
    // The same mapping as displayIDFor, repeated because the restore callback below needs the slot
    // itself and not just today's id.
    int serviceSlot = slot == 1 ? 1 : 0;
    if (deviceID && !deviceID->empty() && services_.displayOwnerDeviceID(0) == *deviceID) serviceSlot = 0;
    const uint32_t id = services_.virtualDisplayID(serviceSlot);
    // Cleared first, so a notice left by an earlier press does not survive one that succeeds.
    assign(state_.mainDisplayNotice, std::optional<std::string>());
    if (id == 0) {
        assign(state_.mainDisplayNotice,
               std::optional<std::string>(LMText("这台设备还没出画面：先在它上面打开显示器页面")));
        LumaroGestureLog::write("🖥 主显示器：设备 " + deviceID.value_or("（未知）") + " · 槽位 " +
                                    std::to_string(slot) + " 还没有虚拟屏（没出画面）⇒ 不动作",
                                false);
        return;
    }
    if (services_.isMainDisplay(id)) {
        // The callback captures the services and not the model, so it does not depend on the model
        // being alive, but the services must outlive it.
        PanelServices* services = &services_;
        // The display is made again when the tablet reconnects; ask for its id when needed.
        const bool ok =
            services_.restoreMainDisplay([services, serviceSlot] { return services->virtualDisplayID(serviceSlot); });
        if (!ok)
            assign(state_.mainDisplayNotice,
                   std::optional<std::string>(LMText("没能还原显示器排列（系统拒绝了这次配置）")));
        refreshMainDisplayState();
        return;
    }
    if (!services_.setMainDisplay(id))
        assign(state_.mainDisplayNotice,
               std::optional<std::string>(LMText("没能把这块屏设为主显示器（系统拒绝了这次配置）")));
    // The system applies a new arrangement a moment later.
    std::weak_ptr<PanelModel> weak = weak_from_this();
    // Only the latest presses' refreshes can still be pending.
    if (delayed_.size() > 4) delayed_.erase(delayed_.begin(), delayed_.end() - 4);
    // The trim leaves at most 4 handles and each press adds two, so the list holds 6 at most after
    // a press. They are scheduled even when the switch was refused. Each holds the model weakly
    // and does nothing once it is gone; the model must be owned by a shared_ptr, or the weak
    // pointer is empty from the start.
    for (double delay : {kMainDisplayFirstRefresh, kMainDisplaySecondRefresh}) {
        delayed_.push_back(environment_.mainQueue.asyncAfter(delay, [weak] {
            if (auto self = weak.lock()) self->refreshMainDisplayState();
        }));
    }
}
