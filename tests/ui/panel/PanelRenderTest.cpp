#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <cstdlib>
#include <map>

#include "platform/linux/qt/QtMainQueue.h"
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
        const QString folder = QString::fromUtf8(LUMARO_UI_SHOTS_DIR);
        QDir().mkpath(folder);
        const QString path = folder + "/panel-" + QString::fromStdString(name) + ".png";
        EXPECT_TRUE(image.save(path));
        std::printf("ui-shot: %s\n", path.toStdString().c_str());
        view.panelDidDisappear();
        return image;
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

}  // namespace
