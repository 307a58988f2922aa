/*
 * Turns permission values into the page the window draws, and carries out a card's button press.
 * Values are copied out of the observables once, each card's state is derived from them, and the
 * state then picks its symbol, colours and button, while the footer depends on the two required
 * permissions alone. A press changes nothing here: it runs the supplied actions and returns a line
 * to show, which comes back in as the actionNote of a later page. No state is kept between calls.
 */
#include "ui/onboarding/OnboardingViewModel.h"

#include "l10n/LMText.h"

using LocalNetwork = MacOnboardingPermissions::LocalNetwork;

OnboardingPermissionValues OnboardingPermissionValues::of(MacOnboardingPermissions& permissions) {
    return {permissions.screenCapture().get(), permissions.accessibility().get(), permissions.localNetwork().get(),
            permissions.localNetworkServiceMissing().get()};
}

// Counts all three permissions, while requiredGranted() looks at two. It must follow the same rule
// as MacOnboardingPermissions::grantedCount(), where an unknown local network adds nothing.
int OnboardingPermissionValues::grantedCount() const {
    return (screenCapture ? 1 : 0) + (accessibility ? 1 : 0) + (localNetwork == LocalNetwork::granted ? 1 : 0);
}

OnboardingRowState onboardingRowState(OnboardingItem item, const OnboardingPermissionValues& values) {
    // No default case, so a compiler that checks enum switches can point here when an item is
    // added.
    switch (item) {
        case OnboardingItem::screenCapture:
            return values.screenCapture ? OnboardingRowState::granted : OnboardingRowState::missing;
        case OnboardingItem::accessibility:
            return values.accessibility ? OnboardingRowState::granted : OnboardingRowState::missing;
        case OnboardingItem::localNetwork:
            switch (values.localNetwork) {
                case LocalNetwork::granted:
                    return OnboardingRowState::granted;
                case LocalNetwork::denied:
                    return OnboardingRowState::missing;
                // No answer yet is kept apart from a refusal, so the card shows a question mark
                // instead of claiming the permission is off.
                case LocalNetwork::unknown:
                    return OnboardingRowState::undetermined;
            }
    }
    // Reached only by a value outside the enums; it counts as missing, so the card still offers a
    // button.
    return OnboardingRowState::missing;
}

namespace {

OnboardingCard card(OnboardingItem item, const OnboardingPermissionValues& values) {
    OnboardingCard c;
    c.item = item;
    c.state = onboardingRowState(item, values);
    // The item's own symbol is used only while its permission is missing. The other two states
    // share one symbol across all cards, so the item switch has to run before the state switch.
    const char* missingSymbol = "";
    switch (item) {
        case OnboardingItem::screenCapture:
            c.title = LMText("屏幕录制");
            c.explanation = LMText("让 iPad 看到这台 Mac 的画面。不开：连上了也是黑屏。");
            missingSymbol = "rectangle.dock";
            break;
        case OnboardingItem::accessibility:
            c.title = LMText("辅助功能");
            c.explanation = LMText("让 iPad 的触摸能移动鼠标、敲键盘。不开：画面能看，但点不动。");
            missingSymbol = "hand.point.up.left";
            break;
        case OnboardingItem::localNetwork:
            c.title = LMText("本地网络");
            c.explanation = LMText("让 iPad 在局域网里找到这台 Mac。不开：一直连不上。");
            missingSymbol = "network";
            break;
    }
    switch (c.state) {
        case OnboardingRowState::granted:
            c.colour = OnboardingColour::green;
            c.symbol = "checkmark";
            c.actionText = LMText("已开启");
            c.actionIsButton = false;
            c.actionColour = OnboardingColour::green;
            break;
        case OnboardingRowState::missing:
            c.colour = OnboardingColour::orange;
            c.symbol = missingSymbol;
            c.actionText = LMText("去开启");
            c.actionIsButton = true;
            c.actionColour = OnboardingColour::accent;
            break;
        case OnboardingRowState::undetermined:
            c.colour = OnboardingColour::secondary;
            c.symbol = "questionmark";
            c.actionText = LMText("打开设置");
            c.actionIsButton = true;
            c.actionColour = OnboardingColour::secondary;
            break;
    }
    // With screen recording granted both fields stay empty, and the other two cards never fill
    // them.
    if (item == OnboardingItem::screenCapture && c.state == OnboardingRowState::missing) {
        c.restartNote = LMText("勾选后需要重启 Corvix 才生效");
        c.restartButton = LMText("立即重启");
    }
    // Depends on the daemon flag alone, not on the card's state, so the note can appear under a
    // granted, missing or undetermined card.
    if (item == OnboardingItem::localNetwork && values.localNetworkServiceMissing)
        c.note = LMText("没有 Avahi 守护进程在跑，iPad 在局域网里找不到这台电脑：请安装并启动 avahi-daemon");
    return c;
}

}  // namespace

OnboardingPage makeOnboardingPage(const OnboardingPermissionValues& values, std::optional<std::string> actionNote) {
    OnboardingPage page;
    page.actionNote = std::move(actionNote);
    page.title = LMText("欢迎使用科维");
    page.introduction = LMText("把 iPad 变成这台 Mac 的触屏。先开启下面三项系统权限 —— 缺任何一项，都会连不上或黑屏。");
    // This order is the order of the cards on the page.
    for (auto item : {OnboardingItem::screenCapture, OnboardingItem::accessibility, OnboardingItem::localNetwork}) {
        page.cards.push_back(card(item, values));
    }
    auto& f = page.footer;
    // Local network does not hold this back: with screen recording and accessibility on and local
    // network denied, the footer is ready while the third card still shows as missing.
    f.ready = values.requiredGranted();
    if (f.ready) {
        f.symbol = "checkmark.seal.fill";
        f.symbolColour = OnboardingColour::green;
        f.status = LMText("必需的两项都已开启，可以开始了");
        f.buttonText = LMText("开始使用");
        f.buttonForeground = OnboardingColour::white;
        f.buttonBackground = OnboardingColour::accent;
    } else {
        f.symbol = "circle.dashed";
        f.symbolColour = OnboardingColour::secondary;
        // Screen recording and local network on but accessibility off gives 2 of 3 here. The 3 is
        // part of the text, so it has to change together with the list of cards above.
        f.status = LMFormat("已开启 %d / 3 项", {values.grantedCount()});
        f.buttonText = LMText("以后再说");
        f.buttonForeground = OnboardingColour::primary;
        f.buttonBackground = OnboardingColour::primary;
    }
    return page;
}

std::optional<std::string> performOnboardingCardAction(OnboardingItem item,
                                                       const OnboardingPermissionActions& actions) {
    switch (item) {
        case OnboardingItem::screenCapture:
            // The answer is ignored: the next poll shows the new state.
            if (actions.requestScreenCapture) actions.requestScreenCapture();
            // The request goes out first, then the settings pane opens. Only the pane's answer is
            // returned, so it alone can put a line on the page.
            if (actions.openPane) return actions.openPane("Privacy_ScreenCapture");
            break;
        case OnboardingItem::accessibility:
            // Shows the system's prompt, opens the pane itself and watches for the grant.
            if (actions.requestAccessibility) return actions.requestAccessibility();
            break;
        case OnboardingItem::localNetwork:
            // The probe's outcome is not returned here; it reaches the card through the permission
            // model's next refresh.
            if (actions.probeLocalNetwork) actions.probeLocalNetwork();
            if (actions.openPane) return actions.openPane("Privacy_LocalNetwork");
            break;
    }
    // Reached when the action needed is not set. The window controller stores this empty result
    // too, which clears a line left by an earlier press.
    return std::nullopt;
}
