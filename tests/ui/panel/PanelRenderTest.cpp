#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <cstdlib>
#include <functional>
#include <map>

#include "l10n/LMText.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "support/Contrast.h"
#include "support/QtFocusWalk.h"
#include "support/ScopedLocalization.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/qt/PanelWidgets.h"
#include "ui/panel/qt/QtPanelView.h"

// Pictures of the panel for a person to look at: each case is written as a PNG into ui-shots/
// of the build folder, and checked for its size and for having something drawn on it.
namespace {

using Phase = MacPairingCoordinator::Phase;
using lumaro::panel_qt::q;

int gArgc = 1;
char gArg0[] = "panel_render_tests";
char* gArgv[] = {gArg0, nullptr};

struct Offscreen {
    Offscreen() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

class PanelRenderTest : public ::testing::Test, protected Offscreen {
protected:
    QApplication app{gArgc, gArgv};
    platform::qt::QtMainQueue queue;
    ScopedLocalization l10n{queue};
    FakePanelServices services;

    // Draws the panel as the host sizes it and writes it; returns the picture. `cap` is the
    // tallest the host makes it on the screen drawn for; `act` runs once it shows.
    QImage shoot(const std::string& name, int cap = 620,
                 const std::function<void(lumaro::panel_qt::QtPanelView&)>& act = {}) {
        lumaro::panel_qt::QtPanelView view(PanelModel::make({services, queue}));
        view.panelDidAppear();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        const int height = int(view.fittingHeight());
        view.resize(340, std::min(height < 120 ? 495 : std::min(height, 620), cap));
        view.show();
        // Opened as the host opens it: sized and shown first.
        view.panelDidDisappear();
        view.panelDidAppear();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        if (act) {
            act(view);
            for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        }
        const QImage image = view.grab().toImage();
        save(image, name);
        expectTextsReadable(&view, image, name);
        view.panelDidDisappear();
        return image;
    }

    // The panel as the host caps it on 1366x768 (`cap`), in both languages, nothing sent yet:
    // first with its transfer caption wrapped whole beside "Open", then once "Adjust Display" is
    // pressed by the keyboard where no tool opens the display settings, the note that brings up
    // in sight under the footer. `tag` names the scale.
    void shootOn1366x768(const std::string& tag, int cap) {
        services.transfer.consent = TransferConsent::enabled;
        for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
            l10n.localization().set(language);
            services.settingsMissing = LMFormat("打不开设置：请安装 %@", {std::string("gnome-control-center")});
            const std::string name = (language == LMLanguage::english ? "en-" : "") + tag + "1366x768-";
            expectPanelSized(shoot(name + "transfer-caption", cap, [&](lumaro::panel_qt::QtPanelView& view) {
                auto* caption = view.findChild<QLabel*>("transferDetail");
                ASSERT_TRUE(caption) << name;
                EXPECT_LE(caption->heightForWidth(caption->width()), caption->height() + 1) << name << " cut";
            }));
            expectPanelSized(shoot(name + "note-after-key", cap, [&](lumaro::panel_qt::QtPanelView& view) {
                view.activateWindow();
                for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
                auto* adjust = view.findChild<QWidget*>("adjustDisplayButton");
                ASSERT_TRUE(adjust) << name;
                for (int press = 0; press < 60 && !adjust->hasFocus(); ++press) {
                    QWidget* at = QApplication::focusWidget();
                    QTest::keyClick(at ? at : &view, Qt::Key_Tab);
                    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
                }
                ASSERT_TRUE(adjust->hasFocus()) << name;
                QTest::keyClick(adjust, Qt::Key_Space);
                for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
                auto* note = view.findChild<QLabel*>("footerNote");
                ASSERT_TRUE(note) << name;
                EXPECT_TRUE(
                    view.viewport()->rect().contains(QRect(note->mapTo(view.viewport(), QPoint(0, 0)), note->size())))
                    << name << ": the note is out of sight";
            }));
        }
        l10n.localization().set(LMLanguage::chinese);
    }

    // Every text of the panel, as drawn on its row, at 4.5:1 or more: small text, the secondary
    // captions and the coloured notes alike.
    static void expectTextsReadable(QWidget* drawn, const QImage& image, const std::string& name) {
        int measured = 0;
        for (auto* label : drawn->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(drawn) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
            const QRect area(label->mapTo(drawn, label->contentsRect().topLeft()), label->contentsRect().size());
            if (!QRect(QPoint(0, 0), image.size() / image.devicePixelRatio()).contains(area)) continue;
            ++measured;
            EXPECT_GE(lumaro::test::drawnTextContrast(image, area), 4.5)
                << name << ": " << label->objectName().toStdString() << " \"" << label->text().toStdString() << "\"";
        }
        // The painted buttons' titles on their own fill ("Deny", "Reject", "Open", the pickers'
        // segments); a control that is off is exempt.
        for (auto* button : drawn->findChildren<QAbstractButton*>()) {
            if (!dynamic_cast<lumaro::panel_qt::PaintedButton*>(button)) continue;
            if (!button->isVisibleTo(drawn) || !button->isEnabled() || button->text().isEmpty()) continue;
            const QRect area(button->mapTo(drawn, QPoint(2, 2)), button->size() - QSize(4, 4));
            if (!QRect(QPoint(0, 0), image.size() / image.devicePixelRatio()).contains(area)) continue;
            ++measured;
            EXPECT_GE(lumaro::test::drawnTextContrast(image, area), 4.5)
                << name << ": " << button->objectName().toStdString() << " \"" << button->text().toStdString() << "\"";
        }
        EXPECT_GT(measured, 0) << name << ": no text measured";
    }

    // Writes a picture into ui-shots/ and names it on the output.
    static void save(const QImage& image, const std::string& name) {
        const QString folder = QString::fromUtf8(LUMARO_UI_SHOTS_DIR);
        QDir().mkpath(folder);
        const QString path = folder + "/panel-" + QString::fromStdString(name) + ".png";
        EXPECT_TRUE(image.save(path));
        std::printf("ui-shot: %s\n", path.toStdString().c_str());
    }

    // The whole column, past the scroll area's 560 points, as one picture.
    QImage shootWhole(const std::string& name) {
        lumaro::panel_qt::QtPanelView view(PanelModel::make({services, queue}));
        // All of it is drawn at once, so no scroll bar takes from the width.
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.resize(340, 560);
        view.show();
        view.panelDidAppear();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QWidget* column = view.widget();
        const int width = view.viewport()->width();
        QLayout* layout = column->layout();
        column->resize(width,
                       layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->sizeHint().height());
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        const QImage image = column->grab().toImage();
        save(image, name);
        expectTextsReadable(column, image, name);
        view.panelDidDisappear();
        return image;
    }

    // The whole column: as wide as the panel less its scroll bar, taller than the scroll area,
    // something drawn.
    static void expectWholeColumn(const QImage& image) {
        EXPECT_GE(image.width() / image.devicePixelRatio(), 320);
        EXPECT_LE(image.width() / image.devicePixelRatio(), 340);
        EXPECT_GT(image.height() / image.devicePixelRatio(), 560);
        EXPECT_GT(drawnShare(image), 0.02);
    }

    // The share of pixels that differ from the most common colour, the background.
    static double drawnShare(const QImage& image) {
        std::map<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
        int most = 0;
        for (const auto& [c, n] : counts) most = std::max(most, n);
        const double total = double(image.width()) * image.height();
        return total > 0 ? (total - most) / total : 0;
    }

    static void expectPanelSized(const QImage& image) {
        EXPECT_EQ(image.width() / image.devicePixelRatio(), 340);
        EXPECT_GE(image.height() / image.devicePixelRatio(), 120);
        EXPECT_LE(image.height() / image.devicePixelRatio(), 620);
        EXPECT_GT(drawnShare(image), 0.02);
    }
};

TEST_F(PanelRenderTest, NoTablet) { expectPanelSized(shoot("no-tablet")); }

TEST_F(PanelRenderTest, PairedTabletConnected) {
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad", "iPad Pro"));
    services.peers = {trustedTablet("D1", "Lin 的 iPad"), trustedTablet("D7", "客厅 iPad")};
    services.transportLabel = "Wi-Fi";
    services.virtualIDs[0] = 77;
    services.mainID = 77;
    expectPanelSized(shoot("paired-connected"));
}

TEST_F(PanelRenderTest, RequestPending) {
    services.state = ConnectionState::connected();
    services.phase = Phase::untrusted(tabletCard("D2", "Wu 的 iPad"));
    services.tickets = {tabletTicket("D2", "Wu 的 iPad", services.now + 48, 1)};
    services.transportLabel = "USB";
    expectPanelSized(shoot("request-pending"));
}

TEST_F(PanelRenderTest, WholePanelWithPermissionsMissing) {
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad", "iPad Pro"));
    services.peers = {trustedTablet("D1", "Lin 的 iPad")};
    services.transportLabel = "Wi-Fi";
    services.link = {true, "Wi-Fi"};
    services.addresses = {{"192.168.1.20"}, {"100.64.1.2"}};
    services.screenGranted = false;
    services.axTrusted = false;
    services.localNetwork = PanelServices::LocalNetwork::unknown;
    services.transfer.consent = TransferConsent::enabled;
    services.transfer.newest = PanelServices::TransferSummary::Newest{
        PanelServices::TransferSummary::Newest::Kind::file, "报价单-2026.pdf", false};
    services.store.setString("lm.displayCaptureMode", "mirror");
    services.loginNeedsApproval = true;
    expectWholeColumn(shootWhole("whole-permissions-missing"));
}

TEST_F(PanelRenderTest, WholePanelWithAnUpdateAvailable) {
    services.updateOffered = true;
    services.update.kind = PanelServices::UpdateState::Kind::available;
    services.update.version = "9.9.9";
    services.update.notes = "触控板更跟手；传输窗口可以多选；修复了若干问题。";
    services.transfer.consent = TransferConsent::enabled;
    services.transfer.progress = 0.42;
    services.audioOn = true;
    services.audioRemembered = true;
    services.bootLock = true;
    services.loginEnabled = true;
    expectWholeColumn(shootWhole("whole-update-available"));
}

// The keyboard on the device row's "Disconnect", for a person to look at.
TEST_F(PanelRenderTest, TheFocusedControlIsRinged) {
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad", "iPad Pro"));
    services.peers = {trustedTablet("D1", "Lin 的 iPad")};
    lumaro::panel_qt::QtPanelView view(PanelModel::make({services, queue}));
    view.resize(340, 560);
    view.show();
    view.panelDidAppear();
    view.activateWindow();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    auto* target = view.findChild<QWidget*>("disconnectButton");
    ASSERT_TRUE(target);
    for (int i = 0; i < 30 && !target->hasFocus(); ++i) {
        QWidget* at = QApplication::focusWidget();
        QTest::keyClick(at ? at : &view, Qt::Key_Tab);
        for (int j = 0; j < 3; ++j) QCoreApplication::processEvents();
    }
    EXPECT_TRUE(target->hasFocus());
    auto* ring = view.findChild<QWidget*>("focusRing");
    EXPECT_TRUE(ring && ring->isVisible());
    save(view.grab().toImage(), "focus-disconnect");
    view.panelDidDisappear();
}

// The same panels in English, whose texts run longer: every row still within the 340 points.
TEST_F(PanelRenderTest, InEnglishPairedTabletConnected) {
    l10n.localization().set(LMLanguage::english);
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin's iPad", "iPad Pro"));
    services.peers = {trustedTablet("D1", "Lin's iPad"), trustedTablet("D7", "Living room iPad")};
    services.transportLabel = "Wi-Fi";
    services.virtualIDs[0] = 77;
    services.mainID = 77;
    expectPanelSized(shoot("en-paired-connected"));
}

TEST_F(PanelRenderTest, InEnglishRequestPending) {
    l10n.localization().set(LMLanguage::english);
    services.state = ConnectionState::connected();
    services.phase = Phase::untrusted(tabletCard("D2", "Wu's iPad"));
    services.tickets = {tabletTicket("D2", "Wu's iPad", services.now + 48, 1)};
    services.transportLabel = "USB";
    expectPanelSized(shoot("en-request-pending"));
}

TEST_F(PanelRenderTest, InEnglishWholePanelWithPermissionsMissing) {
    l10n.localization().set(LMLanguage::english);
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin's iPad", "iPad Pro"));
    services.peers = {trustedTablet("D1", "Lin's iPad")};
    services.transportLabel = "Wi-Fi";
    services.link = {true, "Wi-Fi"};
    services.addresses = {{"192.168.1.20"}, {"100.64.1.2"}};
    services.screenGranted = false;
    services.axTrusted = false;
    services.localNetwork = PanelServices::LocalNetwork::unknown;
    services.transfer.consent = TransferConsent::enabled;
    services.transfer.progress = 0.42;
    services.store.setString("lm.displayCaptureMode", "mirror");
    services.updateOffered = true;
    services.update.kind = PanelServices::UpdateState::Kind::available;
    services.update.version = "9.9.9";
    expectWholeColumn(shootWhole("en-whole-permissions-missing"));
}

// Every widget of the panel inside its 340 points, the column where it belongs (never moved
// sideways), and every text that does not fit shortened with "…" and whole in its tooltip.
void expectInsidePanel(lumaro::panel_qt::QtPanelView& view, const std::string& where) {
    const int inside = view.viewport()->width();
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0) << where << ": the panel scrolls sideways";
    EXPECT_EQ(view.horizontalScrollBar()->value(), 0) << where;
    QWidget* column = view.widget();
    EXPECT_EQ(column->x(), 0) << where << ": the column is shifted by " << column->x() << " px";
    EXPECT_LE(column->width(), inside) << where << ": the column is wider than the panel by "
                                       << column->width() - inside << " px";
    for (auto* w : column->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&view) || w->objectName() == QLatin1String("focusRing") || w->width() == 0) continue;
        const QRect at(w->mapTo(view.viewport(), QPoint(0, 0)), w->size());
        EXPECT_GE(at.left(), 0) << where << ": " << lumaro::test::describe(w) << " is cut at the left";
        EXPECT_LE(at.right(), inside - 1) << where << ": " << lumaro::test::describe(w) << " is cut at the right by "
                                          << at.right() - inside + 1 << " px";
        auto* label = qobject_cast<QLabel*>(w);
        if (!label || label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        const QString full = label->property("lmFullText").toString();
        if (!full.isEmpty() && label->text() != full) {
            EXPECT_TRUE(label->text().contains(QChar(0x2026))) << where << ": " << label->text().toStdString();
            EXPECT_TRUE(label->toolTip().contains(full.toHtmlEscaped()))
                << where << ": the tooltip of \"" << label->text().toStdString() << "\" lacks \"" << full.toStdString()
                << "\"";
        } else {
            EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->contentsRect().width() + 1)
                << where << ": \"" << label->text().toStdString() << "\" is cut without \"…\"";
        }
    }
}

// A tablet asking to pair on a desktop with the Wayland note and a build of a commit, in both
// languages, at the default and at a larger text size: drawn fresh, after every Tab and after a
// sideways wheel step, each time wholly inside the panel and readable.
// Without the Avahi daemon and a sound server, in both languages: the rows say what to install.
TEST_F(PanelRenderTest, WholePanelWithoutTheDaemonAndTheSoundServer) {
    services.withoutDaemonAndSoundServer();
    expectWholeColumn(shootWhole("whole-services-missing"));
    l10n.localization().set(LMLanguage::english);
    expectWholeColumn(shootWhole("en-whole-services-missing"));
}

TEST_F(PanelRenderTest, EverySectionFitsFreshAfterTabAndAfterASidewaysWheelStep) {
    const QFont base = QApplication::font();
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        for (const bool larger : {false, true}) {
            l10n.localization().set(language);
            const std::string where =
                std::string(language == LMLanguage::english ? "en" : "zh") + (larger ? "-larger" : "");
            QFont font = base;
            if (larger) font.setPointSizeF(base.pointSizeF() * 1.25);
            QApplication::setFont(font);
            services.version = "0.1.0";
            services.build = "0.1.0+git20261219.203010.7fbab63";
            services.session = {LMText("这是 Wayland 会话：指针、键盘、第二屏幕和窗口控制在这里用不了（它们靠 X11）"),
                                LMText("Wayland 会话：指针、键盘和第二屏幕不可用")};
            services.state = ConnectionState::connected();
            services.phase = Phase::untrusted(tabletCard("D2", "Wu 的 iPad"));
            services.tickets = {tabletTicket("D2", "Wu 的 iPad", services.now + 48, 1)};
            services.peers = {trustedTablet("D7", "客厅里那台很旧的 iPad Pro 12.9 英寸（第二代）")};
            services.transportLabel = "Wi-Fi";
            services.link = {true, "Wi-Fi"};
            services.addresses = {{"192.168.100.200", "10.0.0.15"}, {"fd7a:115c:a1e0:ab12:4843:cd96:6258:b240"}};

            lumaro::panel_qt::QtPanelView view(PanelModel::make({services, queue}));
            view.resize(340, 620);
            view.show();
            view.panelDidAppear();
            view.activateWindow();
            for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
            const auto settle = [] {
                for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            };

            // Fresh.
            QImage image = view.grab().toImage();
            save(image, "fit-" + where);
            expectInsidePanel(view, where + " fresh");
            expectTextsReadable(&view, image, where + " fresh");
            auto* status = view.findChild<QLabel*>("headerStatus");
            ASSERT_TRUE(status);
            EXPECT_TRUE(status->toolTip().contains(q(services.session.text).toHtmlEscaped())) << where;
            auto* update = view.findChild<QLabel*>("updateStatus");
            ASSERT_TRUE(update);
            EXPECT_EQ(update->text(), q(LMFormat("当前 v%@", {"0.1.0"}))) << where;
            EXPECT_TRUE(update->toolTip().contains("0.1.0+git20261219.203010.7fbab63")) << where;

            // Tab: the request's "Allow" first, then "Deny", then the panel from its top (the
            // tablet shows once, as its request); the column never moves.
            const std::vector<std::string> first{"allowButton", "denyButton", "headerVersion"};
            // From nothing focused, as after a click on the panel's ground.
            if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
            std::vector<std::string> reached;
            const bool failedBefore = ::testing::Test::HasFailure();
            for (int press = 0; press < 60; ++press) {
                QWidget* at = QApplication::focusWidget();
                QTest::keyClick(at && view.isAncestorOf(at) ? at : static_cast<QWidget*>(&view), Qt::Key_Tab);
                settle();
                QWidget* now = QApplication::focusWidget();
                ASSERT_TRUE(now) << where;
                reached.push_back(lumaro::test::describe(now));
                expectInsidePanel(view, where + " after Tab to " + reached.back());
                if (press == 0) save(view.grab().toImage(), "fit-" + where + "-tab-first");
                if (::testing::Test::HasFailure() && !failedBefore) break;
            }
            ASSERT_GE(reached.size(), 3u) << where;
            EXPECT_EQ(std::vector<std::string>(reached.begin(), reached.begin() + 3), first) << where;
            image = view.grab().toImage();
            save(image, "fit-" + where + "-after-tab");
            expectTextsReadable(&view, image, where + " after Tab");

            // A sideways wheel step, on the column and on a row.
            view.verticalScrollBar()->setValue(0);
            for (QWidget* target : {view.viewport(), static_cast<QWidget*>(view.findChild<QWidget*>("transferRow"))}) {
                ASSERT_TRUE(target) << where;
                const QPointF local(target->width() / 2.0, target->height() / 2.0);
                QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(-240, 0), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(target, &wheel);
                settle();
                expectInsidePanel(view, where + " after a sideways wheel step");
            }
            image = view.grab().toImage();
            save(image, "fit-" + where + "-after-wheel");
            expectTextsReadable(&view, image, where + " after a sideways wheel step");
            view.panelDidDisappear();
        }
    }
    QApplication::setFont(base);
}

// The rarer blocks in both languages: the unverified client with its policy switch, a rejected
// tablet whose name runs long without a space, and the revoke card over it: inside the panel
// and readable.
TEST_F(PanelRenderTest, TheUnverifiedClientARejectedTabletAndTheRevokeCardFitAndRead) {
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n.localization().set(language);
        const std::string where = language == LMLanguage::english ? "en" : "zh";
        services.state = ConnectionState::connected();
        services.phase = Phase::awaitingIdentity();
        services.legacy = true;
        {
            lumaro::panel_qt::QtPanelView view(PanelModel::make({services, queue}));
            view.resize(340, 620);
            view.show();
            view.panelDidAppear();
            for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
            ASSERT_TRUE(view.findChild<QWidget*>("allowThisRunButton")) << where;
            const QImage image = view.grab().toImage();
            save(image, "legacy-" + where);
            expectInsidePanel(view, where + " unverified client");
            expectTextsReadable(&view, image, where + " unverified client");
            view.panelDidDisappear();
        }
        services.legacy = false;
        const std::string name = "TheTabletOfTheLivingRoomWhoseNameRunsOnWithoutAnySpaceAtAll";
        services.phase = Phase::rejected(tabletCard("D3", name), LMText("信任已被撤销"));
        services.peers = {trustedTablet("D3", name)};
        lumaro::panel_qt::QtPanelView view(PanelModel::make({services, queue}));
        view.resize(340, 620);
        view.show();
        view.panelDidAppear();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        QImage image = view.grab().toImage();
        save(image, "rejected-" + where);
        expectInsidePanel(view, where + " rejected");
        expectTextsReadable(&view, image, where + " rejected");
        auto* revoke = view.findChild<QAbstractButton*>("rejectedRevokeButton");
        ASSERT_TRUE(revoke) << where;
        revoke->click();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(view.findChild<QWidget*>("alertCard")) << where;
        view.verticalScrollBar()->setValue(0);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        image = view.grab().toImage();
        save(image, "revoke-card-" + where);
        expectInsidePanel(view, where + " revoke card");
        expectTextsReadable(&view, image, where + " revoke card");
        view.panelDidDisappear();
    }
}

// A note under the footer ("Open log" that nothing could open), scrolled wholly into sight
// however the panel was scrolled, in both languages.
TEST_F(PanelRenderTest, ANoteUnderTheFooter) {
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad", "iPad Pro"));
    services.peers = {trustedTablet("D1", "Lin 的 iPad")};
    services.desktopFails = true;
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n.localization().set(language);
        const std::string prefix = language == LMLanguage::english ? "en-" : "";
        expectPanelSized(shoot(prefix + "footer-note", 420, [](lumaro::panel_qt::QtPanelView& view) {
            view.verticalScrollBar()->setValue(0);
            view.model().openLogLocation();
        }));
    }
    l10n.localization().set(LMLanguage::chinese);
}

// At 1x on 1366x768 the panel has its full height.
TEST_F(PanelRenderTest, OnA1366x768Screen) { shootOn1366x768("", 620); }

// At 2x: the panel as the host caps it on 1920x1080 (Qt's screen 960x540: 524 tall) and on
// 1280x720 (640x360: 344 tall), a request waiting, drawn at twice the pixels.
struct Scaled {
    Scaled() { ::setenv("QT_SCALE_FACTOR", "2", 1); }
    ~Scaled() { ::unsetenv("QT_SCALE_FACTOR"); }
};
class PanelScaledRenderTest : protected Scaled, public PanelRenderTest {};

TEST_F(PanelScaledRenderTest, ARequestOnScaledScreens) {
    services.state = ConnectionState::connected();
    services.phase = Phase::trusted(tabletCard("D1", "Lin 的 iPad", "iPad Pro"));
    services.peers = {trustedTablet("D1", "Lin 的 iPad")};
    services.tickets = {tabletTicket("D2", "Wu 的 iPad", services.now + 48, 1)};
    services.virtualIDs[0] = 77;
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        l10n.localization().set(language);
        const std::string prefix = language == LMLanguage::english ? "en-" : "";
        for (const auto& [screen, cap] : {std::pair<const char*, int>{"1920x1080", 524}, {"1280x720", 344}}) {
            const QImage image = shoot(prefix + "2x-" + screen + "-request", cap);
            EXPECT_EQ(image.devicePixelRatio(), 2);
            EXPECT_EQ(image.height() / 2, cap) << screen;
            expectPanelSized(image);
        }
    }
    l10n.localization().set(LMLanguage::chinese);
}

// At 2x on 1366x768 (Qt's screen 683x384: 368 tall).
TEST_F(PanelScaledRenderTest, OnA1366x768Screen) { shootOn1366x768("2x-", 368); }

}  // namespace
