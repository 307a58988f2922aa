#include <algorithm>
#include <cmath>

#include "l10n/LMText.h"
#include "platform/Files.h"
#include "ui/panel/PanelModel.h"

// The direct-address row of the devices section, and the panel's lower half: permissions, the
// start-at-login and boot auto-lock switches, the update block and the footer.

namespace {

// A percentage rounded half away from zero; a fraction that is no number counts as 0 and any
// other is held to 0…1 first.
int roundedPercent(double fraction) {
    if (!std::isfinite(fraction)) return 0;
    return int(std::lround(std::clamp(fraction, 0.0, 1.0) * 100));
}

}  // namespace

void PanelModel::keepDelayed(platform::CancelToken token) {
    // Every task holds the model weakly; only the latest few still need cancelling on teardown.
    if (delayed_.size() > 8) delayed_.erase(delayed_.begin(), delayed_.end() - 8);
    delayed_.push_back(std::move(token));
}

panel::DirectAddressRow PanelModel::directAddressRow() {
    panel::DirectAddressRow r;
    r.title = LMText("本机直连地址");
    r.hasAddress = !state_.directAddressDisplay.empty();
    r.address = r.hasAddress ? state_.directAddressDisplay : LMText("暂无可用网络地址");
    if (r.hasAddress) r.copy = state_.copiedDirectAddress ? LMText("已复制") : LMText("复制");
    return r;
}

void PanelModel::copyDirectAddress() {
    // One address, the first one the row shows, never the joined pair.
    std::string chosen;
    const auto first = services_.currentConnectableAddresses();
    if (!first.overlay.empty()) {
        chosen = first.overlay.front();
    } else if (const auto again = services_.currentConnectableAddresses(); !again.lan.empty()) {
        chosen = again.lan.front();
    } else {
        chosen = state_.directAddressDisplay;
    }
    services_.copyText(chosen);
    assign(state_.copiedDirectAddress, true);
    // Each copy schedules its own reset; an earlier one still ends the feedback on its time.
    std::weak_ptr<PanelModel> weak = weak_from_this();
    keepDelayed(environment_.mainQueue.asyncAfter(kCopiedFeedback, [weak] {
        if (auto self = weak.lock()) self->assign(self->state_.copiedDirectAddress, false);
    }));
}

panel::Permissions PanelModel::permissions() {
    panel::Permissions p;
    const auto permissionRow = [](const std::string& id, std::string title, bool granted) {
        panel::PermissionRow r;
        r.id = id;
        r.title = std::move(title);
        r.symbol = granted ? "checkmark.circle.fill" : "exclamationmark.triangle.fill";
        r.symbolTint = granted ? panel::Tint::green : panel::Tint::orange;
        if (granted) {
            r.grantedLabel = LMText("已授权");
        } else {
            r.button = LMText("去授权");
        }
        return r;
    };
    p.rows.push_back(permissionRow("screenCapture", LMText("屏幕录制"), services_.screenCaptureGranted()));
    p.rows.push_back(permissionRow("accessibility", LMText("辅助功能"), services_.accessibilityTrusted()));

    panel::PermissionRow local;
    local.id = "localNetwork";
    local.title = LMText("本地网络");
    switch (services_.localNetworkStatus()) {
        case PanelServices::LocalNetwork::granted:
            local.symbol = "checkmark.circle.fill";
            local.symbolTint = panel::Tint::green;
            local.grantedLabel = LMText("已授权");
            break;
        case PanelServices::LocalNetwork::denied:
            local.symbol = "exclamationmark.triangle.fill";
            local.symbolTint = panel::Tint::orange;
            local.button = LMText("去授权");
            break;
        case PanelServices::LocalNetwork::unknown:
            local.symbol = "questionmark.circle.fill";
            local.symbolTint = panel::Tint::secondary;
            local.button = LMText("打开设置");
            break;
    }
    local.tooltip = LMText("iPad 通过局域网连 Mac 必需。若显示未授权，点右侧按钮在系统设置里勾上 Corvix。");
    // Nothing to ask at all: no answer can come until the daemon runs.
    if (services_.localNetworkServiceMissing())
        local.note = LMText("没有 Avahi 守护进程在跑，iPad 在局域网里找不到这台电脑：请安装并启动 avahi-daemon");
    p.rows.push_back(std::move(local));
    p.guide = LMText("权限引导");
    return p;
}

void PanelModel::requestPermission(const std::string& id) {
    if (id == "screenCapture") {
        // The answer shows at the next redraw.
        services_.requestScreenCapture();
        if (auto note = services_.openPrivacyPane("Privacy_ScreenCapture")) showFooterNote(std::move(*note));
    } else if (id == "accessibility") {
        if (auto note = services_.requestAccessibility()) showFooterNote(std::move(*note));
    } else if (id == "localNetwork") {
        services_.probeLocalNetwork();
        if (auto note = services_.openPrivacyPane("Privacy_LocalNetwork")) showFooterNote(std::move(*note));
    }
}

void PanelModel::openPermissionGuide() {
    services_.dismissPanelForExternalWindow();
    services_.showOnboarding();
}

panel::SwitchRow PanelModel::launchAtLoginRow() {
    panel::SwitchRow r{"power.circle", LMText("开机自动启动"), state_.launchAtLoginOn, true, std::nullopt};
    if (state_.launchNeedsApproval) r.note = LMText("已提交，需在「系统设置 → 通用 → 登录项」里点一次允许");
    return r;
}

panel::SwitchRow PanelModel::bootAutoLockRow() {
    return {"lock.circle", LMText("开机后自动锁屏"), state_.bootAutoLockOn, true, std::nullopt};
}

void PanelModel::setLaunchAtLogin(bool on) {
    // The switch shows what the system did: a refused registration stays off.
    assign(state_.launchAtLoginOn, services_.setLaunchAtLogin(on));
    assign(state_.launchNeedsApproval, services_.launchAtLoginRequiresApproval());
    // A switch the user turned shows its result even when that equals the old value.
    changed();
}

void PanelModel::setBootAutoLock(bool on) {
    if (on) {
        // Asks first; the switch keeps showing off while the card is up.
        assign(state_.pendingBootAutoLockConfirm, true);
        changed();
        return;
    }
    assign(state_.pendingBootAutoLockConfirm, false);
    assign(state_.bootAutoLockOn, false);
    services_.setBootAutoLock(false, kSource);
}

void PanelModel::confirmBootAutoLock() {
    if (!state_.pendingBootAutoLockConfirm) return;
    assign(state_.pendingBootAutoLockConfirm, false);
    assign(state_.bootAutoLockOn, true);
    services_.setBootAutoLock(true, kConfirmedSource);
}

void PanelModel::cancelBootAutoLock() {
    assign(state_.pendingBootAutoLockConfirm, false);
    // The switch the user turned on goes back to off.
    changed();
}

std::string PanelModel::appVersion() {
    const std::string version = services_.currentVersion();
    return version.empty() ? "?" : version;
}

panel::UpdateBlock PanelModel::updateBlock() {
    using Kind = PanelServices::UpdateState::Kind;
    using Action = panel::UpdateBlock::Action;
    const auto u = services_.updateState();
    panel::UpdateBlock b;
    b.title = LMText("版本更新");
    const auto check = [&b] {
        b.action = Action::check;
        b.actionTitle = LMText("检查更新");
    };
    const auto spin = [&b] {
        b.action = Action::none;
        b.spinner = true;
    };
    // The line keeps the short version, which fits beside the button; the build's whole
    // version, suffix and all, is the line's tooltip.
    if (const std::string build = services_.buildVersion(); !build.empty() && build != services_.currentVersion())
        b.statusTooltip = LMFormat("当前版本 v%@", {build});
    switch (u.kind) {
        case Kind::idle:
            b.status = LMFormat("当前 v%@", {appVersion()});
            check();
            break;
        case Kind::checking:
            b.status = LMText("正在检查…");
            spin();
            break;
        case Kind::upToDate:
            b.status = LMFormat("已是最新 · v%@", {appVersion()});
            check();
            break;
        case Kind::available:
            b.status = LMFormat("发现新版本 v%@", {u.version});
            b.action = Action::install;
            b.actionTitle = LMText("直接更新");
            b.prominent = true;
            // The feed's own words, shown as received.
            if (!u.notes.empty()) b.notes = u.notes;
            break;
        case Kind::downloading: {
            const double fraction = std::isfinite(u.fraction) ? std::clamp(u.fraction, 0.0, 1.0) : 0.0;
            b.status = LMFormat("正在下载 v%@ · %d%%", {u.version, roundedPercent(u.fraction)});
            b.action = Action::cancel;
            b.actionTitle = LMText("取消");
            b.progress = fraction;
            break;
        }
        case Kind::installing:
            b.status = u.status;
            spin();
            break;
        case Kind::failed:
            b.status = u.failureMessage;
            check();
            if (u.newerKnown) b.openDownload = LMText("前往网页下载");
            break;
    }
    return b;
}

void PanelModel::updateAction(panel::UpdateBlock::Action action) {
    using Action = panel::UpdateBlock::Action;
    switch (action) {
        case Action::check:
            services_.checkUpdateNow();
            break;
        case Action::install:
            services_.installAvailableUpdate();
            break;
        case Action::cancel:
            services_.cancelUpdateDownload();
            break;
        case Action::none:
            break;
    }
}

void PanelModel::openUpdateDownload() { services_.openUpdateDownload(); }

void PanelModel::openLogLocation() {
    const std::string folder = services_.logDirectory();
    // A folder that cannot be made is no reason not to try.
    platform::files::createDirectories(folder);
    const std::string file = services_.logPath();
    // Nothing on this desktop may show or open it: the panel says so, as the transfer window does.
    const auto failed = [weak = weak_from_this(), &queue = environment_.mainQueue](bool revealing) {
        queue.async([weak, revealing] {
            if (auto self = weak.lock()) self->workspaceFailed(revealing);
        });
    };
    if (platform::files::exists(file)) {
        services_.revealFile(file, failed);
    } else {
        services_.openFolder(folder, failed);
    }
}

void PanelModel::workspaceFailed(bool revealing) {
    showFooterNote(revealing ? LMText("没能在文件管理器里显示：dbus-send 和 xdg-open 都没成功")
                             : LMText("没能打开：xdg-open 不可用或出错了"));
}

void PanelModel::showFooterNote(std::string note) {
    assign(state_.footerNote, std::optional<std::string>(std::move(note)));
}

void PanelModel::userActed() { assign(state_.footerNote, std::optional<std::string>()); }

void PanelModel::quit() { services_.quitApp(); }
