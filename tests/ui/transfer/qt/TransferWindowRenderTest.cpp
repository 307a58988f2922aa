#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "ui/transfer/qt/QtTransferFixture.h"

// Pictures of the transfer window in its states, for a person to look at: written into
// "ui-shots" of the build folder by the off-screen platform, no display needed.
namespace {

using namespace transfer_qt_test;

class TransferWindowRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = new QApplication(gArgc, gArgv);
        QDir().mkpath(LUMARO_UI_SHOTS_DIR);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    // Grabs the panel as it stands into `name`.png; the share of pixels that differ from the
    // background colour at the panel's middle left edge.
    double shoot(const std::string& name) {
        QWidget* panel = world_.host->panel();
        EXPECT_TRUE(panel);
        if (!panel) return 0;
        waitFor([] { return false; }, 0.2);
        const QImage image = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(image.size(), QSize(430, 560)) << name;
        const std::string path = std::string(LUMARO_UI_SHOTS_DIR) + "/" + name + ".png";
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
        const QRgb background = image.pixel(2, image.height() / 2);
        int64_t off = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) off += image.pixel(x, y) != background ? 1 : 0;
        }
        return static_cast<double>(off) / (image.width() * image.height());
    }

    static inline QApplication* app_ = nullptr;
    QtTransferWorld world_;
};

TEST_F(TransferWindowRenderTest, ConsentUndecided) {
    world_.controller->show();
    EXPECT_GT(shoot("transfer-window-consent-undecided"), 0.02);
}

TEST_F(TransferWindowRenderTest, ConsentDisabled) {
    world_.store->setConsent(TransferConsent::disabled);
    world_.controller->show();
    EXPECT_GT(shoot("transfer-window-consent-disabled"), 0.02);
}

TEST_F(TransferWindowRenderTest, EnabledWithANoteAndProgress) {
    world_.primary = [] { return true; };
    world_.lastModel = [] { return std::optional<std::string>("iPad Pro"); };
    world_.store->setConsent(TransferConsent::enabled);
    world_.controller->show();
    world_.store->note("已加入 2 个待发送文件，点发送才算真的发");
    world_.store->progress().set(0.42);
    EXPECT_GT(shoot("transfer-window-enabled"), 0.02);
}

}  // namespace
