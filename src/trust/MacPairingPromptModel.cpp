/*
 * Builds the prompt's localized text from a list of tickets, without reading a clock or lock
 * itself. The front ticket becomes the request on show and the others only add to a queue count.
 * Expiry is not checked here, so the caller must drop lapsed tickets first.
 */
#include "trust/MacPairingPromptModel.h"

#include "l10n/LMText.h"
#include "platform/UnicodeText.h"

std::string MacPairingPromptModel::windowTitle() { return LMText("Corvx：设备请求配对"); }

std::string replacesPairedKeyText(const std::string& pairedName) {
    return LMFormat("允许会替换已配对的「%@」的密钥：原来那台将不再被信任", {platform::shownName(pairedName)});
}

MacPairingPromptModel MacPairingPromptModel::make(const std::vector<Ticket>& pending, double now, bool screenLocked,
                                                  const std::optional<std::string>& pairedName) {
    MacPairingPromptModel model;
    model.header = LMText("Corvx：设备请求配对");
    if (pending.empty()) {
        // Returning here leaves request unset, which turns the controller's allow and refuse into
        // no-ops.
        model.handledText = LMText("这条请求已经处理完了。");
        return model;
    }
    const Ticket& front = pending.front();
    Request r;
    r.requestID = front.requestID;
    r.deviceLine = LMFormat("设备：%@（请求匹配）", {platform::shownName(front.card.name)});
    r.fingerprintLine = LMFormat("指纹：%@", {front.card.fingerprint});
    if (pairedName) r.replacesKeyLine = replacesPairedKeyText(*pairedName);
    r.body = LMText("正在请求和你建立 Corvx 连接。");
    if (const std::string subtitle = front.card.subtitle(); !subtitle.empty()) r.subtitle = LMText(subtitle);
    if (screenLocked) r.lockHint = LMText("建议解锁 Mac 后处理配对");
    r.remainingSeconds = front.remainingSeconds(now);
    r.countdown = LMFormat("%@ 秒后自动作废", {r.remainingSeconds});
    r.refuse = Button{LMText("不允许"), KeyShortcut::cancelAction, false};
    r.allow = Button{LMText("允许"), KeyShortcut::none, true};
    if (pending.size() >= 2) {
        // The front ticket is already on show, so it is not counted: three pending tickets give a
        // queue of 2.
        r.queueLine = LMCount(static_cast<int64_t>(pending.size() - 1), LMShown("还有 1 条请求在排队"),
                              LMShown("还有 %@ 条请求在排队"));
    }
    model.request = std::move(r);
    return model;
}
