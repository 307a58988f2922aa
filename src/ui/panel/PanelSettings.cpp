/*
 * Builds the transfer row, the display settings and the audio switch, and carries the user's
 * choices back to the services. The display settings live in `state_` as raw strings, turned into
 * typed values at each read. A tap comes in as a row ID and an index, goes through a freshly built
 * picker to a choose method, and is stored before the service hears of it. The drawn rows hold no
 * callbacks, so the row IDs must agree between `displaySettings()` and `tapSegment()`.
 */
#include <algorithm>
#include <cmath>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "ui/panel/PanelModel.h"

// The transfer row, the display settings with their pickers, and the audio switch.

namespace {

// A whole percentage of a fraction, cut toward zero; a fraction that is no number counts as 0
// and any other is held to 0…1 first, so the conversion is always defined.
int truncatedPercent(double fraction) {
    // Infinity ends here too and gives 0, not 100. Finite values are clamped and then cut: 0.426
    // gives 42, 0.999 gives 99 and 1.7 gives 100.
    if (!std::isfinite(fraction)) return 0;
    return int(std::clamp(fraction, 0.0, 1.0) * 100);
}

// Strips the item type and the callback, so pickers over different types all end as the same plain
// segments.
template <class Item>
std::vector<panel::Segment> drawn(const PanelSegments<Item>& picker) {
    std::vector<panel::Segment> out;
    for (const auto& s : picker.segments()) out.push_back({s.title, s.selected, s.enabled});
    return out;
}

template <class Item>
panel::SegmentRow row(const std::string& id, std::string label, const PanelSegments<Item>& picker) {
    return {id, std::move(label), drawn(picker)};
}

}  // namespace

// The checks run by priority and the first match wins: consent, a running transfer, unread items,
// then the newest item. With a file at 0.426 and three unread items the row shows 42 percent and
// not the unread count.
std::string PanelModel::transferDetail() {
    const auto t = services_.transferSummary();
    if (t.consent == TransferConsent::undecided) return LMText("点「打开」先启用");
    if (t.consent == TransferConsent::disabled) return LMText("已关闭 · 点「打开」可再启用");
    if (t.progress) return LMFormat("正在传输 %@%", {truncatedPercent(*t.progress)});
    if (t.unread >= 1) return LMCount(t.unread, LMShown("收到 1 条新内容"), LMShown("收到 %@ 条新内容"));
    if (!t.newest) return LMText("文字 · 图片 · 文件（两端都能收发）");
    using Kind = PanelServices::TransferSummary::Newest::Kind;
    const auto& n = *t.newest;
    switch (n.kind) {
        case Kind::text:
            return n.fromMe ? LMText("已发一条消息") : LMText("收到一条消息");
        case Kind::image:
            return n.fromMe ? LMText("已发一张图片") : LMText("收到一张图片");
        case Kind::file:
            // A file leaves the switch because its text carries the file name; the return below
            // serves it.
            break;
    }
    return n.fromMe ? LMFormat("已发 %@", {n.fileName}) : LMFormat("收到 %@", {n.fileName});
}

panel::TransferRow PanelModel::transferRow() { return {LMText("跨设备传输"), transferDetail(), LMText("打开")}; }

void PanelModel::openTransferWindow() { services_.openTransferWindow(); }

// Like the fit, quality and transport getters below, falls back to a default when the stored
// string matches no known value, so an empty or outdated setting still selects a segment.
DisplayCaptureMode PanelModel::captureMode() const {
    return DisplayCaptureMode::fromRawValue(state_.captureModeRaw).value_or(DisplayCaptureMode::virtual_);
}

DisplayMirrorFit PanelModel::mirrorFit() const {
    return DisplayMirrorFit::fromRawValue(state_.mirrorFitRaw).value_or(DisplayMirrorFit::complete);
}

DisplayQuality PanelModel::quality() const {
    return DisplayQuality::fromRawValue(state_.qualityRaw).value_or(DisplayQuality::best);
}

// An empty or unknown string counts as the larger size here.
DisplaySize PanelModel::displaySize() const {
    // As the display service reads it: only "native" is the panel's own size, so the row never
    // highlights a size other than the one applied.
    return state_.displaySizeRaw == "native" ? DisplaySize::native : DisplaySize::larger;
}

DisplayTransport PanelModel::transport() const {
    return DisplayTransport::fromRawValue(state_.transportRaw).value_or(DisplayTransport::auto_);
}

// Writes the user defaults and the matching state field together. The getters read only `state_`,
// so without the second write the picker would go on showing the old choice. `field` names the
// member to set and has to belong to the same setting as `key`.
void PanelModel::storeSetting(const char* key, std::string_view raw, std::string State::*field) {
    services_.settings().setString(key, std::string(raw));
    assign(state_.*field, std::string(raw));
}

PanelSegments<DisplayTransport> PanelModel::transportPicker() {
    PanelSegments<DisplayTransport> p{{}, transport(), {}};
    // Wired can be picked while a USB device is attached or the display already runs over USB.
    // Otherwise the segment is disabled and its tap ignored, though a wired preference stored
    // earlier stays selected.
    const bool wiredReachable = state_.usbAttached || state_.displayOnUSB;
    p.options = {{DisplayTransport::auto_, LMShown("自动"), true},
                 {DisplayTransport::wifi, LMShown("Wi-Fi"), true},
                 {DisplayTransport::wired, LMShown("有线（USB）"), wiredReachable}};
    // Held weakly, here and in the pickers below, so that a picker does not keep the model alive.
    std::weak_ptr<PanelModel> weak = weak_from_this();
    p.onSelect = [weak](const DisplayTransport& t) {
        if (auto self = weak.lock()) self->chooseTransport(t);
    };
    return p;
}

PanelSegments<DisplayCaptureMode> PanelModel::captureModePicker() {
    PanelSegments<DisplayCaptureMode> p{{}, captureMode(), {}};
    p.options = {{DisplayCaptureMode::virtual_, LMShown("拓展屏"), true},
                 {DisplayCaptureMode::mirror, LMShown("镜像同屏"), true}};
    std::weak_ptr<PanelModel> weak = weak_from_this();
    p.onSelect = [weak](const DisplayCaptureMode& m) {
        if (auto self = weak.lock()) self->chooseCaptureMode(m);
    };
    return p;
}

PanelSegments<DisplayMirrorFit> PanelModel::mirrorFitPicker() {
    PanelSegments<DisplayMirrorFit> p{{}, mirrorFit(), {}};
    p.options = {{DisplayMirrorFit::complete, LMShown("完整"), true}, {DisplayMirrorFit::fill, LMShown("铺满"), true}};
    std::weak_ptr<PanelModel> weak = weak_from_this();
    p.onSelect = [weak](const DisplayMirrorFit& f) {
        if (auto self = weak.lock()) self->chooseMirrorFit(f);
    };
    return p;
}

PanelSegments<DisplayQuality> PanelModel::qualityPicker() {
    PanelSegments<DisplayQuality> p{{}, quality(), {}};
    p.options = {{DisplayQuality::best, LMShown("最佳"), true},
                 {DisplayQuality::balanced, LMShown("平衡"), true},
                 {DisplayQuality::extreme, LMShown("极致"), true}};
    std::weak_ptr<PanelModel> weak = weak_from_this();
    p.onSelect = [weak](const DisplayQuality& q) {
        if (auto self = weak.lock()) self->chooseQuality(q);
    };
    return p;
}

PanelSegments<DisplaySize> PanelModel::displaySizePicker() {
    PanelSegments<DisplaySize> p{{}, displaySize(), {}};
    p.options = {{DisplaySize::native, LMShown("原版"), true},
                 {DisplaySize::larger, LMShown("更大字体（推荐）"), true}};
    std::weak_ptr<PanelModel> weak = weak_from_this();
    p.onSelect = [weak](const DisplaySize& s) {
        if (auto self = weak.lock()) self->chooseDisplaySize(s);
    };
    return p;
}

void PanelModel::chooseTransport(DisplayTransport choice) {
    // The service compares with the previous preference; stored first, so it is passed along.
    const DisplayTransport previous = transport();
    storeSetting(kTransportKey, choice.rawValue(), &State::transportRaw);
    // A tap on the segment already selected comes through as well, with `previous` equal to
    // `choice`.
    services_.setTransportPreference(choice, previous);
}

// Stores and applies even when the mode is already the selected one, as the fit and quality
// choices below do; only the display size is compared first.
void PanelModel::chooseCaptureMode(DisplayCaptureMode mode) {
    storeSetting(kCaptureModeKey, mode.rawValue(), &State::captureModeRaw);
    services_.applyCaptureMode(mode, kSource);
}

void PanelModel::chooseMirrorFit(DisplayMirrorFit fit) {
    storeSetting(kMirrorFitKey, fit.rawValue(), &State::mirrorFitRaw);
    services_.applyMirrorFit(fit, kSource);
}

void PanelModel::chooseQuality(DisplayQuality q) {
    storeSetting(kQualityKey, q.rawValue(), &State::qualityRaw);
    services_.applyQuality(q, kSource);
}

void PanelModel::chooseDisplaySize(DisplaySize size) {
    // Has to be read before the store, since afterwards `displaySize()` would already answer with
    // the new size and the comparison below would see no change.
    const DisplaySize before = displaySize();
    storeSetting(kDisplaySizeKey, size.rawValue(), &State::displaySizeRaw);
    // Compares the sizes as read, not the raw strings: with an empty setting, picking the larger
    // size stores it but applies nothing, because empty already counted as larger.
    if (!(size == before)) services_.applyDisplaySize(size, kSource);
}

// The picker is built anew for each tap, so the enabled flags are those of this moment: a wired
// segment drawn as enabled is refused if USB has gone since. An unknown ID matches no line and
// does nothing.
void PanelModel::tapSegment(const std::string& id, size_t index) {
    if (id == "transport") transportPicker().tap(index);
    if (id == "captureMode") captureModePicker().tap(index);
    if (id == "mirrorFit") mirrorFitPicker().tap(index);
    if (id == "quality") qualityPicker().tap(index);
    if (id == "displaySize") displaySizePicker().tap(index);
}

panel::DisplaySettings PanelModel::displaySettings() {
    panel::DisplaySettings d;
    const bool connected = services_.hubState().kind() == ConnectionState::Case::connected;
    // The link and its transport picker appear only with a connected hub and outside pairing mode;
    // the settings below are filled in regardless.
    if (connected && !services_.pairingModeActive()) {
        // The link's text comes from a fixed set marked where it is made.
        d.link = panel::LinkBlock{"display", LMText("第二屏幕"), LMText(state_.linkDetail),
                                  row("transport", LMText("通道"), transportPicker())};
    }
    d.captureMode = row("captureMode", LMText("模式"), captureModePicker());
    // The fit matters only for mirroring, so its row comes and goes with the mode; its stored
    // value stays for the next time.
    if (captureMode() == DisplayCaptureMode::mirror) d.mirrorFit = row("mirrorFit", LMText("画面"), mirrorFitPicker());
    d.quality = row("quality", LMText("画质"), qualityPicker());
    d.adjustDisplay = LMText("调整显示");
    d.displaySize = row("displaySize", LMText("画面尺寸"), displaySizePicker());
    return d;
}

void PanelModel::openSystemDisplays() {
    LumaroGestureLog::write("面板：调整显示被点中", false);
    // A returned note means no settings window opened, and its text goes to the panel's footer;
    // without one there is nothing to show.
    if (auto note = services_.openDisplaySettings()) showFooterNote(std::move(*note));
}

// Draws from the copies in `state_` and asks no service. The note needs both conditions: with the
// switch off, a missing sound server is not mentioned.
panel::SwitchRow PanelModel::audioRow() {
    panel::SwitchRow r{"", LMText("音频转发到 iPad"), state_.audioForwardOn, !state_.micInUse, std::nullopt};
    // On, and yet nothing can be heard: the row says why and what to install.
    if (state_.audioForwardOn && state_.audioServerMissing)
        r.note = LMText(
            "没有声音服务在跑（PulseAudio 连不上），声音转发不了：请安装并启动 PulseAudio 或 PipeWire 的 "
            "pipewire-pulse");
    return r;
}

void PanelModel::setAudioForward(bool on) {
    // Takes the wanted value first, and the read-back at the end has the last word. Switching on
    // while the microphone is in use goes to true, is refused, and returns to false within this
    // call.
    assign(state_.audioForwardOn, on);
    services_.setAudioForwardEnabled(on);
    // The forwarder refuses at once while the microphone is in use: a refused switch-on goes
    // back to off now rather than at the next tick.
    assign(state_.audioForwardOn, services_.audioForwardEnabled());
}
