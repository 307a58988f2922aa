#pragma once

// The whole transfer window on openbox, opened afresh in one language at a time, with the keys
// delivered as the window system delivers them.

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QTest>
#include <QTime>
#include <QWidget>

#include <memory>
#include <optional>

#include "l10n/LMText.h"
#include "platform/Geometry.h"
#include "support/RequireServer.h"
#include "support/ScopedLocalization.h"
#include "ui/transfer/qt/QtTransferFixture.h"
#include "ui/transfer/qt/TransferPanel.h"

namespace transfer_qt_test {

struct Language {
    LMLanguage language;
    const char* tag;
};
inline const Language kLanguages[] = {{LMLanguage::chinese, "zh"}, {LMLanguage::english, "en"}};

// The real clock with its wall time at 18:00 of the day the tests began: what they place at a
// time of that day (06:57, 12:00) has already come and is labelled by its hour and minute,
// whatever the hour they run at. The store would take a time still to come for now.
class AfternoonClock final : public platform::Clock {
public:
    AfternoonClock()
        : day_(QDate::currentDate()),
          offset_(static_cast<double>(QDateTime(day_, QTime(18, 0)).toSecsSinceEpoch()) -
                  platform::RealClock::shared().wallTime()) {}
    double uptime() const override { return platform::RealClock::shared().uptime(); }
    double wallTime() const override { return platform::RealClock::shared().wallTime() + offset_; }
    // `hour`:`minute` of that day, in seconds since the epoch.
    double at(int hour, int minute) const {
        return static_cast<double>(QDateTime(day_, QTime(hour, minute)).toSecsSinceEpoch());
    }

private:
    QDate day_;
    double offset_;
};

inline AfternoonClock& afternoon() {
    static AfternoonClock clock;
    return clock;
}
inline double todayAt(int hour, int minute) { return afternoon().at(hour, minute); }

class QtTransferWindowTest : public QtOpenboxSuite {
protected:
    void SetUp() override {
        LUMARO_REQUIRE_SERVER(server_ != nullptr, reason_);
        QApplication::setCursorFlashTime(0);
    }
    void TearDown() override {
        localization_.reset();
        world_.reset();
    }

    QWidget* panel() { return world_->host->panel(); }
    lumaro::qt::TransferPanel* transferPanel() { return static_cast<lumaro::qt::TransferPanel*>(panel()); }
    template <class W = QWidget>
    W* child(const char* name) {
        return panel() ? panel()->findChild<W*>(name) : nullptr;
    }
    // A fresh window in `language`, transfer on and a tablet online, shown (at `size` where
    // given) and active.
    void open(const Language& l, std::optional<platform::Size> size = std::nullopt) {
        localization_.reset();
        world_.reset();
        world_ = std::make_unique<QtTransferWorld>(afternoon());
        localization_ = std::make_unique<ScopedLocalization>(world_->executor->mainQueue(), l.language);
        world_->primary = [] { return true; };
        world_->store->setConsent(TransferConsent::enabled);
        world_->controller->show();
        if (size) world_->controller->resizePanel(*size);
        ASSERT_TRUE(waitFor([&] { return panel() && panel()->isVisible() && panel()->isActiveWindow(); })) << l.tag;
    }
    // A key as the window system delivers it: to the open pop-up, else to the window, which
    // hands it to the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        if (QWidget* popup = QApplication::activePopupWidget())
            QTest::keyClick(popup, key, modifiers);
        else
            QTest::keyClick(panel()->windowHandle(), key, modifiers);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::unique_ptr<QtTransferWorld> world_;
    std::unique_ptr<ScopedLocalization> localization_;
};

}  // namespace transfer_qt_test
