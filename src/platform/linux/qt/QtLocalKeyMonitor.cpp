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

constexpr std::array<uint16_t, 26> kLetters{0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46,
                                            45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
constexpr std::array<uint16_t, 10> kDigits{29, 18, 19, 20, 21, 23, 22, 26, 28, 25};

std::optional<uint16_t> macKeyCode(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return kLetters[static_cast<size_t>(key - Qt::Key_A)];
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return kDigits[static_cast<size_t>(key - Qt::Key_0)];
    return std::nullopt;
}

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
    const auto code = positions && scanCode != 0 ? positions(scanCode) : macKeyCode(event.key());
    if (!code) return std::nullopt;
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
        if (auto* current = QCoreApplication::instance()) current->removeEventFilter(filter);
        filter->deleteLater();
    });
}

}  // namespace platform::qt
