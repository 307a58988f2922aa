#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <cstdlib>
#include <map>

#include "platform/linux/qt/QtMainQueue.h"
#include "support/Contrast.h"
#include "support/ScopedLocalization.h"
#include "ui/panel/FakePanelServices.h"
#include "ui/panel/qt/QtPanelView.h"

// Pictures of the panel for a person to look at: each case is written as a PNG into ui-shots/
// of the build folder, and checked for its size and for having something drawn on it.
namespace {

using Phase = MacPairingCoordinator::Phase;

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

    // Draws the panel as the host sizes it and writes it; returns the picture.
    QImage shoot(const std::string& name) {
        lumaro::panel_qt::QtPanelView view(PanelModel::make({services, queue}));
        view.panelDidAppear();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        const int height = int(view.fittingHeight());
        view.resize(340, height < 120 ? 495 : std::min(height, 620));
        view.show();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        const QImage image = view.grab().toImage();
        save(image, name);
        expectTextsReadable(&view, image, name);
        view.panelDidDisappear();
        return image;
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
        column->adjustSize();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        const QImage image = column->grab().toImage();
        save(image, name);
        expectTextsReadable(column, image, name);
        view.panelDidDisappear();
        return image;
    }

    // The whole column: as wide as the panel, taller than the scroll area, something drawn.
    static void expectWholeColumn(const QImage& image) {
        EXPECT_EQ(image.width() / image.devicePixelRatio(), 340);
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

}  // namespace
