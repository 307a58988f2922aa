#include "l10n/LMText.h"
#include "ui/panel/PanelModel.h"

// The panel's column from the top: the header, the devices section with the pairing card, and
// every section below it, each block built by its own file.

namespace {

// Where a request or a phase line names a tablet, what the text says after the name stays whole.
void keepNameTails(panel::PairingCard& card) {
    const std::string format = LMText("%@（请求匹配）");
    for (auto& row : card.requests) row.titleTail = panel::formatTail(format, row.title);
    for (auto& line : card.phase.lines)
        if (line.name) line.tail = panel::formatTail(format, line.text);
}

}  // namespace

panel::Header PanelModel::header() {
    panel::Header h;
    const bool ready = peerFullyReady();
    h.dotGreen = ready;
    const ConnectionState state = services_.hubState();
    switch (state.kind()) {
        case ConnectionState::Case::idle:
        case ConnectionState::Case::disconnected:
            h.status = LMText("未连接");
            break;
        case ConnectionState::Case::discovering:
            h.status = LMText("等待连接…");
            break;
        case ConnectionState::Case::connecting:
            h.status = LMText("正在连接…");
            break;
        case ConnectionState::Case::connected:
            h.status = ready ? LMText("已连接 iPad") : LMText("匹配中");
            break;
        case ConnectionState::Case::failed:
            h.status = LMFormat("错误：%@", {state.reason()});
            break;
    }
    // A session that keeps only part of the app says so after the link state.
    if (const auto note = services_.sessionNote(); !note.brief.empty()) {
        h.status += " · " + note.brief;
        h.statusTooltip = note.text;
    }
    std::string version = services_.currentVersion();
    if (version.empty()) version = "?";
    h.version = LMFormat("版本 v%@", {version});
    h.updateDot = services_.hasUnseenUpdate();
    // The header's button keeps the short version; its tooltip names the build.
    std::string build = services_.buildVersion();
    if (build.empty()) build = version;
    h.versionTooltip = h.updateDot ? LMText("有新版本可更新，点这里开始") : LMFormat("当前版本 v%@", {build});
    return h;
}

void PanelModel::tapVersion() {
    // Read at the moment of the tap: an offer that went away since the last redraw does nothing.
    if (services_.hasUnseenUpdate()) services_.installAvailableUpdate();
}

bool PanelModel::escape() {
    if (state_.pendingBootAutoLockConfirm) {
        cancelBootAutoLock();
        return true;
    }
    if (state_.pendingLegacyAllowConfirm) {
        cancelLegacyAllow();
        return true;
    }
    if (state_.pendingRevokeDeviceID) {
        dismissRevoke();
        return true;
    }
    return false;
}

panel::Snapshot PanelModel::snapshot() {
    panel::Snapshot s;
    s.header = header();
    s.devicesHeader = {LMText("设备"), "desktopcomputer"};
    s.pairing.devices = deviceRows();
    s.pairing.notice = state_.mainDisplayNotice;
    s.pairing.requests = requestRows();
    s.pairing.phase = phaseBlock();
    keepNameTails(s.pairing);
    // A new tablet that already asked shows once: as its request, whose buttons answer it, not
    // also as the block that waits for it to ask.
    if (s.pairing.phase.kind == panel::PhaseBlock::Kind::newDevice) {
        const Phase phase = services_.pairingPhase();
        for (const auto& t : services_.pendingRequests()) {
            if (phase.card() && t.card.deviceID == phase.card()->deviceID) {
                s.pairing.phase = {};
                s.pairing.phase.kind = panel::PhaseBlock::Kind::newDevice;
                break;
            }
        }
    }
    s.directAddress = directAddressRow();

    const bool connected = services_.hubState().kind() == ConnectionState::Case::connected;
    const bool pairingMode = services_.pairingModeActive();
    if (connected && !pairingMode) {
        s.displayGroupTop = panel::DisplayGroupTop::linkBlock;
    } else if (pairingMode && !connected) {
        s.displayGroupTop = panel::DisplayGroupTop::waiting;
        s.bodyWaiting = waitingBlock();
    }

    s.laterSections = {
        {LMText("传输"), "arrow.3.trianglepath"},   {LMText("显示器布局"), "rectangle.connected.to.line.below"},
        {LMText("音频"), "airplayaudio"},           {LMText("权限"), "checkmark.shield.fill"},
        {LMText("安全与隐私"), "lock.shield.fill"}, {LMText("更新"), "arrow.triangle.2.circlepath"},
    };

    s.transfer = transferRow();
    s.display = displaySettings();
    s.audio = audioRow();
    s.permissions = permissions();
    s.launchAtLogin = launchAtLoginRow();
    s.bootAutoLock = bootAutoLockRow();
    s.update = updateBlock();
    s.footer = {LMText("打开日志"), LMText("退出"), state_.footerNote};

    if (state_.pendingBootAutoLockConfirm) {
        s.alert = panel::AlertCard{
            panel::AlertCard::Kind::bootAutoLock,
            LMText("开启「开机后自动锁屏」？"),
            LMText("需要提前在 Mac 端开启自动登录和 Corvix 开机自启动。为保障安全，请确保设备处于安全的物理环境。"),
            LMText("确定"),
            LMText("取消"),
            false};
    } else if (state_.pendingLegacyAllowConfirm) {
        s.alert = panel::AlertCard{panel::AlertCard::Kind::legacyAllow,
                                   LMText("一直放行未验证的设备？"),
                                   LMText("以后不表明身份的客户端都能控制这台 Mac。只在可信的网络里这样设。"),
                                   LMText("放行"),
                                   LMText("取消"),
                                   true};
    } else {
        s.alert = revokeAlert();
    }
    return s;
}
