#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "platform/linux/qt/QtImageDecoder.h"
#include "platform/sim/ScriptedAudioFilePlayer.h"
#include "ui/transfer/TransferThumbnailCache.h"
#include "ui/transfer/TransferTranscript.h"
#include "ui/transfer/qt/AudioPlayerCard.h"
#include "ui/transfer/qt/ComposerView.h"
#include "ui/transfer/qt/QtTranscriptFixture.h"
#include "ui/transfer/qt/QtTransferFixture.h"
#include "ui/transfer/qt/TransferPanel.h"
#include "ui/transfer/qt/TranscriptView.h"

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

TEST_F(TransferWindowRenderTest, TrayOfThreeWithTheZoneHighlighted) {
    // Staged pictures come through the same decoder and cache as the transcript's.
    TransferThumbnailCache::setShared(
        TransferThumbnailCache::make({world_.executor.get(), std::make_shared<platform::QtImageDecoder>()}));
    world_.primary = [] { return true; };
    world_.store->setConsent(TransferConsent::enabled);
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(240, 150, 60));
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 160; ++x) picture.setPixel(x, y, qRgb(60, 120, 230));
    }
    const auto png = world_.home.path() + "/sunset.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(png), "PNG"));
    const auto notes = world_.home.path() + "/会议纪要 2024 第三季度.pdf";
    ASSERT_TRUE(platform::files::atomicWrite(notes, "%PDF-1.4 notes"));
    const auto song = world_.home.path() + "/voice.m4a";
    ASSERT_TRUE(platform::files::atomicWrite(song, std::string("\0\0\0\x20" "ftypM4A ", 12)));
    world_.controller->show();
    for (const auto& path : {png, notes, song}) ASSERT_TRUE(world_.store->stageFile(path));
    auto* composer = world_.host->panel()->findChild<lumaro::qt::ComposerView*>("composer");
    ASSERT_TRUE(composer);
    composer->composer().setDraft("三个文件，看一下");
    composer->composer().setDropTargeted(true);
    waitFor([&] { return false; }, 0.3);
    composer->refresh();
    EXPECT_GT(shoot("transfer-window-tray-and-zone"), 0.02);
    TransferThumbnailCache::setShared(nullptr);
}

TEST_F(TransferWindowRenderTest, AnOpenAudioCard) {
    platform::ScriptedAudioFiles files(world_.executor->mainQueue());
    const auto path = world_.home.path() + "/voice memo from the long meeting on Tuesday.m4a";
    ASSERT_TRUE(platform::files::atomicWrite(path, "audio"));
    files.script(path, {true, 184, 0});
    lumaro::qt::QtAudioPlayerCard::setDefaultFactory(files.factory());
    world_.primary = [] { return true; };
    world_.store->setConsent(TransferConsent::enabled);
    world_.store->append({"memo", MacTransferItem::File{"voice memo from the long meeting on Tuesday.m4a", path, 2'400'000},
                          false, 1714568829, TransferSourceDevice::ipad});
    world_.controller->show();
    auto* transcript = world_.host->panel()->findChild<lumaro::qt::TranscriptView*>();
    ASSERT_TRUE(transcript);
    transcript->transcript().setPlayingAudio("memo");
    ASSERT_TRUE(waitFor([&] { return transcript->audioCard() != nullptr; }));
    waitFor([&] { return false; }, 0.5);
    EXPECT_GT(shoot("transfer-window-audio-card"), 0.02);
    // The card's player goes before its scripted files do.
    transcript->transcript().setPlayingAudio(std::nullopt);
    EXPECT_TRUE(waitFor([&] { return transcript->audioCard() == nullptr; }));
    lumaro::qt::QtAudioPlayerCard::setDefaultFactory({});
}

class TranscriptRenderTest : public TransferWindowRenderTest {
protected:
    TranscriptRenderTest() { world_.store->setConsent(TransferConsent::enabled); }

    // A conversation an hour old and fresh: texts both ways, a long one, files and an image.
    void fill() {
        const double now = platform::RealClock::shared().wallTime();
        const auto ipad = TransferSourceDevice::ipad;
        const auto mac = TransferSourceDevice::mac;
        const auto pdf = world_.home.path() + "/Downloads/Corvix/方案.pdf";
        platform::files::createDirectories(world_.home.path() + "/Downloads/Corvix");
        platform::files::atomicWrite(pdf, "%PDF-1.4");
        auto& store = *world_.store;
        store.append(textFrom("t1", "会议纪要我发你了，看一下", now - 3600, ipad));
        store.append(textFrom("t2", "好的，收到", now - 3590, mac));
        store.append(fileFrom("f1", "方案.pdf", pdf, 1'258'291, now - 3580, ipad));
        store.append(textFrom("t3", "第二版改了三处：\n1. 价格表\n2. 交付时间\n3. 附件里的联系人换成了新的负责人", now - 60, mac));
        store.append(imageFrom("i1", pngPicture(1000, 750), std::nullopt, now - 50, TransferSourceDevice::phone));
        store.append(fileFrom("f2", "录音 0412.m4a", std::nullopt, 3'400'000, now - 40, mac));
        store.append(fileFrom("f3", "data.bin", std::nullopt, 812, now - 30, ipad));
    }
    lumaro::qt::TranscriptView* view() {
        auto* panel = static_cast<lumaro::qt::TransferPanel*>(world_.host->panel());
        return panel ? panel->transcript() : nullptr;
    }

    SharedThumbnails thumbnails_{world_};
};

TEST_F(TranscriptRenderTest, EmptyTranscript) {
    world_.controller->show();
    EXPECT_GT(shoot("transfer-window-transcript-empty"), 0.02);
}

TEST_F(TranscriptRenderTest, TextsFilesAndAnImage) {
    fill();
    world_.controller->show();
    waitFor([&] { return thumbnails_.cache->contains("i1"); }, 5);
    EXPECT_TRUE(thumbnails_.cache->contains("i1"));
    EXPECT_GT(shoot("transfer-window-transcript"), 0.05);
}

TEST_F(TranscriptRenderTest, Reader) {
    fill();
    world_.controller->show();
    ASSERT_TRUE(view());
    view()->transcript().openFullText("t3");
    EXPECT_GT(shoot("transfer-window-reader"), 0.3);
}

TEST_F(TranscriptRenderTest, MultiSelectWithTwoTicked) {
    fill();
    world_.controller->show();
    ASSERT_TRUE(view());
    auto& transcript = view()->transcript();
    world_.controller->window()->selectionMode().set(true);
    transcript.toggleSelected("t2");
    transcript.toggleSelected("f3");
    EXPECT_GT(shoot("transfer-window-multi-select"), 0.05);
}

}  // namespace
