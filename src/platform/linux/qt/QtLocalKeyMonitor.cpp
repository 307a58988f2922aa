/*
 * Turns key presses in the application's Qt windows into Mac key codes, through event filters
 * installed on the QCoreApplication. The filter from install() reports presses with their
 * modifiers and lets them travel on, while the one from installConsuming() stops those its handler
 * accepts. Both hand back a Subscription that removes the filter and deletes it later; with no
 * application yet, that Subscription is empty.
 */
#include "platform/linux/qt/QtLocalKeyMonitor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>

#include <array>
#include <memory>
#include <optional>

#include "platform/PointerEvents.h"

namespace platform::qt {

namespace {

// Indexed by distance from Key_A: Key_C is index 2 and gives 8. Key_A itself gives 0, a real code,
// so a key without a code has to be nullopt and not zero.
constexpr std::array<uint16_t, 26> kLetters{0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                            45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
// Indexed from Key_0, and not in rising order: Key_5 gives 23 but Key_6 gives 22.
constexpr std::array<uint16_t, 10> kDigits{29, 18, 19, 20, 21, 23, 22, 26, 28, 25};

std::optional<uint16_t> macKeyCode(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return kLetters[static_cast<size_t>(key - Qt::Key_A)];
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return kDigits[static_cast<size_t>(key - Qt::Key_0)];
    return std::nullopt;
}

// Adds the editing and arrow keys to macKeyCode, which still answers for letters and digits.
// Return and the keypad's Enter keep separate codes, 36 and 76.
std::optional<uint16_t> anyMacKeyCode(int key) {
    switch (key) {
        case Qt::Key_Escape:
            return 53;
        case Qt::Key_Return:
            return 36;
        case Qt::Key_Enter:
            return 76;
        case Qt::Key_Tab:
            return 48;
        case Qt::Key_Space:
            return 49;
        case Qt::Key_Backspace:
            return 51;
        case Qt::Key_Left:
            return 123;
        case Qt::Key_Right:
            return 124;
        case Qt::Key_Down:
            return 125;
        case Qt::Key_Up:
            return 126;
        default:
            return macKeyCode(key);
    }
}

class ConsumingKeyFilter final : public QObject {
public:
    explicit ConsumingKeyFilter(LocalKeyMonitor::ConsumingHandler handler) : handler_(std::move(handler)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Taken at the window, its first stop, the key never reaches a widget.
        if (event->type() != QEvent::KeyPress || !watched->isWindowType() || !handler_) return false;
        const auto code = anyMacKeyCode(static_cast<QKeyEvent*>(event)->key());
        // A key without a code never reaches the handler. Returning true is what stops the event;
        // false lets it go on to the window.
        return code && handler_(*code);
    }

private:
    LocalKeyMonitor::ConsumingHandler handler_;
};

class KeyFilter final : public QObject {
public:
    KeyFilter(GlobalHotkeys::Handler handler, KeyPositions positions)
        : handler_(std::move(handler)), positions_(std::move(positions)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Each key event passes the filter once per object on its way up: only the first,
        // at the window itself, counts.
        if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
            if (auto down = hotkeyKeyDown(*static_cast<QKeyEvent*>(event), positions_)) handler_(*down);
        }
        return false;
    }

private:
    GlobalHotkeys::Handler handler_;
    KeyPositions positions_;
};

}  // namespace

std::optional<HotkeyKeyDown> hotkeyKeyDown(const QKeyEvent& event, const KeyPositions& positions) {
    const uint32_t scanCode = event.nativeScanCode();
    // The two ways do not back each other up: once a position lookup is possible, a key it does
    // not know yields nullopt, even if the typed character is a letter.
    const auto code = positions && scanCode != 0 ? positions(scanCode) : macKeyCode(event.key());
    if (!code) return std::nullopt;
    // Modifiers add up, so Control with Shift sets both bits; others, such as Qt's keypad
    // modifier, are dropped.
    uint64_t flags = 0;
    const auto mods = event.modifiers();
    if (mods & Qt::ShiftModifier) flags |= ModifierFlag::shift;
    if (mods & Qt::ControlModifier) flags |= ModifierFlag::control;
    if (mods & Qt::AltModifier) flags |= ModifierFlag::option;
    if (mods & Qt::MetaModifier) flags |= ModifierFlag::command;
    return HotkeyKeyDown{*code, flags};
}

Subscription QtLocalKeyMonitor::install(GlobalHotkeys::Handler handler) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return {};
    auto* filter = new KeyFilter(std::move(handler), positions_);
    app->installEventFilter(filter);
    return Subscription([filter] {
        // Looked up again, as the application may be gone by the time the subscription ends.
        if (auto* current = QCoreApplication::instance()) current->removeEventFilter(filter);
        filter->deleteLater();
    });
}

}  // namespace platform::qt

namespace platform::qt {

// Wider than the file-local function of the same name: Escape gives 53 here and nullopt there.
std::optional<uint16_t> QtLocalKeyMonitor::macKeyCode(int qtKey) { return anyMacKeyCode(qtKey); }

Subscription QtLocalKeyMonitor::installConsuming(ConsumingHandler handler) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return {};
    auto* filter = new ConsumingKeyFilter(std::move(handler));
    // Owned by the application too, so it goes with it even when no loop runs after removal.
    filter->setParent(app);
    app->installEventFilter(filter);
    // Removing the filter from inside its own handler is fine: Qt skips a removed filter,
    // and the object itself goes only when the loop comes round again.
    return Subscription([filter] {
        if (auto* current = QCoreApplication::instance()) current->removeEventFilter(filter);
        filter->deleteLater();
    });
}

}  // namespace platform::qt
