/*
 * Turns what the pairing coordinator reports into plain display values and carries the user's
 * answers back to it. The building functions read through `services_` on each call and keep
 * nothing, while the answers go out by ticket ID or through `state_`. Two answers take two steps:
 * allowing clients that never greet waits behind `pendingLegacyAllowConfirm`, and revoking a
 * rejected device is only staged here.
 */
#include "l10n/LMText.h"
#include "platform/UnicodeText.h"
#include "ui/panel/PanelModel.h"

// The pairing card below the device list: the requests waiting for the user with their
// countdown (and, under a device ID paired with another key, that allowing replaces it), the block of the coordinator's
// phase, and the waiting block of pairing mode.

std::vector<panel::RequestRow> PanelModel::requestRows() {
    std::vector<panel::RequestRow> rows;
    // One reading of the clock serves every row, so the countdowns of one pass are measured from
    // the same moment.
    const double now = services_.pairingNow();
    for (const auto& t : services_.pendingRequests()) {
        panel::RequestRow row;
        // `approve()` and `deny()` find the ticket again by this id; the coordinator itself is
        // answered with the ticket's `requestID`.
        row.id = t.id();
        row.requestID = t.requestID;
        row.symbol = "person.crop.circle.badge.questionmark";
        row.title = LMFormat("%@（请求匹配）", {platform::shownName(t.card.name)});
        const int left = t.remainingSeconds(now);
        // With 1 second left the row still counts; at 0 or below it says the request is about to
        // lapse, so no zero or negative count is shown.
        row.countdown = left < 1 ? LMText("即将作废") : LMFormat("请在 Mac 上确认 · 还剩 %@ 秒", {left});
        // Only a stored peer with the same device ID and a different fingerprint sets the warning.
        // An unknown device, or a paired one asking again with its old key, leaves it unset.
        if (const auto paired = services_.trustedPeer(t.card.deviceID);
            paired && paired->fingerprint != t.card.fingerprint)
            row.replacesKey = replacesPairedKeyText(paired->displayName);
        row.deny = LMText("不允许");
        row.allow = LMText("允许");
        rows.push_back(std::move(row));
    }
    return rows;
}

panel::WaitingBlock PanelModel::waitingBlock() {
    panel::WaitingBlock b;
    b.symbol = "hand.raised";
    b.title = LMText("等待 iPad 点「请求匹配」");
    b.hint = LMText("不需要输入任何数字。对方点完之后，屏幕中央会弹出「允许 / 不允许」—— 点「允许」即可。");
    // `phaseBlock()` asks for this block in the trusted and rejected phases, where the idle line
    // stays unset.
    if (services_.pairingPhase().kind() == Phase::Case::idle)
        b.idleLine = LMText("等待 iPad 连接…（若 iPad 上显示「自动重连已暂停」，请在那里点「重新连接」）");
    b.cancel = LMText("取消匹配");
    return b;
}

PanelSegments<PanelModel::LegacyPolicy> PanelModel::legacySwitch() {
    PanelSegments<LegacyPolicy> picker;
    picker.options = {{LegacyPolicy::prompt, LMShown("询问"), true},
                      {LegacyPolicy::deny, LMShown("拒绝"), true},
                      {LegacyPolicy::allow, LMShown("放行"), true}};
    // The highlight follows the stored policy, so while a choice of allow still waits for its
    // confirmation the old segment stays selected.
    picker.selection = services_.legacyPolicy();
    // The callback holds the model weakly: a picker kept longer than the model neither keeps it
    // alive nor calls into a dead one.
    std::weak_ptr<PanelModel> weak = weak_from_this();
    picker.onSelect = [weak](const LegacyPolicy& policy) {
        if (auto self = weak.lock()) self->chooseLegacyPolicy(policy);
    };
    return picker;
}

panel::PhaseBlock PanelModel::phaseBlock() {
    using Kind = panel::PhaseBlock::Kind;
    panel::PhaseBlock b;
    // A copy, so the kind, the card and the reason below all come from the same phase even if the
    // coordinator moves on.
    const Phase phase = services_.pairingPhase();
    const bool pairingMode = services_.pairingModeActive();
    switch (phase.kind()) {
        case Phase::Case::idle: {
            b.kind = Kind::paired;
            b.symbol = "checkmark.shield";
            b.symbolTint = panel::Tint::secondary;
            const size_t n = services_.trustedPeers().size();
            // Zero has a sentence of its own, so the count text only has to cover one device and
            // several.
            b.title = n >= 1 ? LMCount(static_cast<int64_t>(n), LMShown("已配对 1 台设备"), LMShown("已配对 %@ 台设备"))
                             : LMText("还没有配对过设备");
            b.actionRow = actionRow();
            break;
        }
        case Phase::Case::awaitingIdentity:
            // No identity has arrived yet in either branch; `legacyDetected()` decides between a
            // warning with its choices and a plain wait.
            if (services_.legacyDetected()) {
                b.kind = Kind::legacy;
                b.symbol = "exclamationmark.triangle.fill";
                b.symbolTint = panel::Tint::orange;
                b.title = LMText("检测到未验证的设备");
                b.titleBold = true;
                b.lines.push_back(
                    {LMText("对方没有表明身份（多半是旧版本客户端）。已按策略拦下：输入、画面、快捷指令都不会生效。"),
                     panel::Tint::secondary});
                b.allowThisRun = LMText("放行本次");
                // Only the drawn segments go into the block; the picker and its `onSelect` end
                // with this statement.
                b.legacySwitch = legacySwitch().segments();
            } else {
                b.kind = Kind::verifying;
                b.symbol = "hourglass";
                b.symbolTint = panel::Tint::secondary;
                b.title = LMText("正在校验对端身份…");
            }
            break;
        case Phase::Case::untrusted:
            b.kind = Kind::newDevice;
            b.symbol = "exclamationmark.shield.fill";
            b.symbolTint = panel::Tint::orange;
            b.title = LMText("新设备请求配对");
            b.titleBold = true;
            b.lines.push_back(
                {LMFormat("%@（请求匹配）", {platform::shownName(phase.card()->name)}), panel::Tint::primary, true});
            b.lines.push_back({LMText("等待这台设备在 iPad 上点「请求匹配」。点完会在这里和屏幕中央弹出确认框。"),
                               panel::Tint::secondary});
            b.reject = LMText("拒绝");
            break;
        case Phase::Case::trusted:
            b.kind = Kind::trusted;
            b.actionRow = actionRow();
            // Pairing mode can be on while a trusted device is present, so the waiting block is
            // added to this block instead of replacing it.
            if (pairingMode) b.waiting = waitingBlock();
            break;
        case Phase::Case::rejected: {
            b.kind = Kind::rejected;
            b.symbol = "xmark.shield";
            b.symbolTint = panel::Tint::red;
            // The name is the tablet's own and the reason a text the coordinator looked up.
            const std::string name = phase.card()->name;
            const std::string reason = phase.reason();
            b.title = LMText(platform::shownName(name));
            b.titleIsName = true;
            b.titleBold = true;
            b.lines.push_back({LMText(reason), panel::Tint::secondary});
            // Revoking is offered only while the trust store holds a record for this device ID; a
            // device that was never paired has nothing to revoke.
            if (services_.trustedPeer(phase.card()->deviceID)) b.revoke = LMText("撤销信任");
            // Unlike the trusted case, this one also wants the hub connected before it shows the
            // waiting block.
            if (pairingMode && services_.hubState().kind() == ConnectionState::Case::connected)
                b.waiting = waitingBlock();
            break;
        }
    }
    return b;
}

// Searches the requests pending now, not those at drawing time, and returns a copy because the
// list is a temporary.
std::optional<PanelModel::Ticket> PanelModel::ticket(const std::string& ticketID) {
    for (const auto& t : services_.pendingRequests())
        if (t.id() == ticketID) return t;
    return std::nullopt;
}

void PanelModel::approve(const std::string& ticketID) {
    // A request that lapsed or was answered after its row was drawn is no longer found, and the
    // tap does nothing.
    if (const auto t = ticket(ticketID)) services_.approve(t->requestID);
}

void PanelModel::deny(const std::string& ticketID) {
    if (const auto t = ticket(ticketID)) services_.deny(t->requestID);
}

void PanelModel::rejectCurrentPeer() { services_.rejectCurrentPeer(); }

void PanelModel::allowLegacyThisRun() { services_.allowLegacyThisRun(); }

// Prompt and deny are stored at once and also close a confirmation still open. Allow, when not yet
// the stored policy, only raises the flag and returns before the store; `confirmLegacyAllow()`
// finishes the change.
void PanelModel::chooseLegacyPolicy(LegacyPolicy policy) {
    if (policy == LegacyPolicy::allow) {
        // Stored for good it lets every client that never greets drive this Mac: ask first.
        if (services_.legacyPolicy() != LegacyPolicy::allow) {
            assign(state_.pendingLegacyAllowConfirm, true);
            return;
        }
    }
    assign(state_.pendingLegacyAllowConfirm, false);
    services_.setLegacyPolicy(policy);
    changed();
}

void PanelModel::confirmLegacyAllow() {
    // Without an open question nothing is stored, so a second confirmation, or one after a cancel,
    // cannot switch the policy to allow.
    if (!state_.pendingLegacyAllowConfirm) return;
    assign(state_.pendingLegacyAllowConfirm, false);
    services_.setLegacyPolicy(LegacyPolicy::allow);
    changed();
}

void PanelModel::cancelLegacyAllow() { assign(state_.pendingLegacyAllowConfirm, false); }

// Copies the rejected device's name and ID into the state and revokes nothing yet. The phase is
// checked again because it may have changed since the button was drawn; the copies keep the
// question on this device if it changes later.
void PanelModel::stageRevokeRejected() {
    const Phase phase = services_.pairingPhase();
    if (phase.kind() != Phase::Case::rejected || !phase.card()) return;
    assign(state_.pendingRevokeName, std::optional<std::string>(phase.card()->name));
    assign(state_.pendingRevokeDeviceID, std::optional<std::string>(phase.card()->deviceID));
}

void PanelModel::cancelPairingMode() { services_.setPairingMode(false); }
