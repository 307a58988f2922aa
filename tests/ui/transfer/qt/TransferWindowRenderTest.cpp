#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QTime>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "l10n/LMLocalization.h"
#include "platform/Files.h"
#include "platform/PreferredLanguages.h"
#include "platform/linux/qt/QtImageDecoder.h"
#include "platform/sim/ScriptedAudioFilePlayer.h"
#include "support/Contrast.h"
#include "support/QtFocusWalk.h"
#include "support/ScopedLocalization.h"
#include "ui/qt/FocusRing.h"
#include "ui/transfer/TransferThumbnailCache.h"
#include "ui/transfer/TransferTranscript.h"
#include "ui/transfer/qt/AudioPlayerCard.h"
#include "ui/transfer/qt/ComposerView.h"
#include "ui/transfer/qt/QtTranscriptFixture.h"
#include "ui/transfer/qt/QtTransferFixture.h"
#include "ui/transfer/qt/TranscriptView.h"
#include "ui/transfer/qt/TransferPanel.h"

// Pictures of the transfer window in its states, for a person to look at: written into
// "ui-shots" of the build folder by the off-screen platform, no display needed.
namespace {

using namespace transfer_qt_test;

// Tab, pressed where the keys are (else on `window`), until `target` has them; 20 presses at most.
void tabUntil(QWidget* target, QWidget* window) {
    for (int i = 0; i < 20 && !target->hasFocus(); ++i) {
        QWidget* at = QApplication::focusWidget();
        QTest::keyClick(at ? at : window, Qt::Key_Tab);
    }
}

// Two records deleted from the top of the list: the window's note of it stands under the list.
bool showDeletedNote(QtTransferWorld& world) {
    world.store->remove({"t1", "t2"});
    return waitFor([&] {
        auto* line = world.host->panel()->findChild<QLabel*>("statusLine");
        return line && line->isVisible() && !line->text().isEmpty();
    });
}

// The keyboard's ring round the whole list, as drawn into `image` of `panel`, shows and covers
// none of the note's text: its band of pixels meets no part of the text's box, and no pixel of
// the ring's blue lies in that box.
void expectRingClearOfNote(const QImage& image, QWidget* panel, QWidget* list, const std::string& where) {
    using lumaro::qt::FocusRing;
    auto* ring = panel->findChild<FocusRing*>("focusRing");
    ASSERT_TRUE(ring) << where;
    ASSERT_EQ(ring->ringed(), list) << where;
    auto* note = panel->findChild<QLabel*>("statusLine");
    ASSERT_TRUE(note && note->isVisible()) << where;
    const QRect text =
        note->fontMetrics().boundingRect(note->contentsRect(), note->alignment() | Qt::TextWordWrap, note->text());
    const QRect textBox(note->mapTo(panel, text.topLeft()), text.size());
    const QRect outer = ring->geometry();
    const QRegion band = QRegion(outer) - QRegion(outer.adjusted(FocusRing::kWidth, FocusRing::kWidth,
                                                                 -FocusRing::kWidth, -FocusRing::kWidth));
    EXPECT_TRUE((band & textBox).isEmpty()) << where << ": the ring's band meets the note's text";
    const auto blue = [&](QPoint at) {
        const QColor c(image.pixel(at));
        return c.blue() > 180 && c.blue() > c.red() + 80;
    };
    const int scale = static_cast<int>(image.devicePixelRatio());
    const auto pixels = [&](const QRect& area) {
        return QRect(area.topLeft() * scale, area.size() * scale) & image.rect();
    };
    int inText = 0;
    const QRect textPixels = pixels(textBox);
    for (int y = textPixels.top(); y <= textPixels.bottom(); ++y)
        for (int x = textPixels.left(); x <= textPixels.right(); ++x) inText += blue({x, y});
    EXPECT_EQ(inText, 0) << where << ": ring pixels over the note's text";
    // And the ring is there to see: its blue along the list's bottom edge, above the note.
    int drawn = 0;
    for (const QRect& part : band) {
        const QRect each = pixels(part);
        for (int y = each.top(); y <= each.bottom(); ++y)
            for (int x = each.left(); x <= each.right(); ++x) drawn += blue({x, y});
    }
    EXPECT_GT(drawn, 0) << where << ": the ring is not drawn";
}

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

    // The window shown with a text saved from it: the save dialog over it, once it shows.
    QFileDialog* openSaveDialog() {
        world_.store->setConsent(TransferConsent::enabled);
        world_.controller->show();
        world_.controller->saveOne(
            {"t", MacTransferItem::Text{"保存这段文字"}, false, 1714568829, TransferSourceDevice::ipad});
        QFileDialog* dialog = nullptr;
        const bool shown = waitFor([&] {
            dialog = world_.host->panel()->findChild<QFileDialog*>("transferSaveDialog");
            return dialog && dialog->isVisible();
        });
        return shown ? dialog : nullptr;
    }

    // Grabs the panel as it stands into `name`.png; the share of pixels that differ from the
    // background colour at the panel's middle left edge.
    double shoot(const std::string& name, QWidget* over = nullptr) {
        QWidget* panel = world_.host->panel();
        EXPECT_TRUE(panel);
        if (!panel) return 0;
        // Until a grab (and where a dialog stands) agrees with the one before it, with the Qt
        // loop run between: the layout, the repaints it posted and the window manager are done.
        QImage last;
        QImage lastOver;
        QRect lastAt;
        waitFor([&] {
            QImage now = panel->grab().toImage();
            QImage nowOver = over ? over->grab().toImage() : QImage();
            const QRect at = over ? over->geometry() : QRect();
            const bool settled = !last.isNull() && now == last && nowOver == lastOver && at == lastAt;
            last = std::move(now);
            lastOver = std::move(nowOver);
            lastAt = at;
            return settled;
        });
        image_ = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(image_.size(), panel->size()) << name;
        // A dialog is a window of its own: laid into the picture where it stands on the panel.
        if (over) {
            const QImage top = over->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QPoint at = over->geometry().topLeft() - panel->geometry().topLeft();
            QImage canvas(std::max(image_.width(), at.x() + top.width()),
                          std::max(image_.height(), at.y() + top.height()), QImage::Format_RGB32);
            canvas.fill(QColor(60, 60, 60));
            QPainter painter(&canvas);
            painter.drawImage(0, 0, image_);
            painter.drawImage(at, top);
            painter.end();
            image_ = canvas;
        }
        const QImage& image = image_;
        const std::string path = std::string(LUMARO_UI_SHOTS_DIR) + "/" + name + ".png";
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
        const QRgb background = image.pixel(2, image.height() / 2);
        int64_t off = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) off += image.pixel(x, y) != background ? 1 : 0;
        }
        return static_cast<double>(off) / (image.width() * image.height());
    }

    // The widget named `name` is on screen in the picture, and its middle differs from the
    // window's background there.
    template <class W = QWidget>
    W* shown(const char* name) {
        auto* w = world_.host->panel()->findChild<W*>(name);
        EXPECT_TRUE(w && w->isVisible()) << name;
        return w && w->isVisible() ? w : nullptr;
    }
    QColor at(QWidget* w, QPoint local) {
        const QPoint p = w->mapTo(world_.host->panel(), local);
        return QColor(image_.pixel(p));
    }
    // Some pixel of `w`'s area is close to `colour`.
    bool holdsColour(QWidget* w, QColor colour, int tolerance = 24) {
        for (int y = 0; y < w->height(); ++y) {
            for (int x = 0; x < w->width(); ++x) {
                const QColor c = at(w, {x, y});
                if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                        std::abs(c.blue() - colour.blue()) <=
                    tolerance)
                    return true;
            }
        }
        return false;
    }

    // Each shown label of that name, as drawn in the last picture, at 4.5:1 or more: small text.
    void expectReadable(const char* name) {
        int measured = 0;
        for (auto* label : world_.host->panel()->findChildren<QLabel*>(name)) {
            if (!label->isVisible() || label->text().isEmpty()) continue;
            const QRect area(label->mapTo(world_.host->panel(), label->contentsRect().topLeft()),
                             label->contentsRect().size());
            ++measured;
            EXPECT_GE(lumaro::test::drawnTextContrast(image_, area), 4.5)
                << name << " \"" << label->text().toStdString() << "\"";
        }
        EXPECT_GT(measured, 0) << name << " not shown";
    }

    static inline QApplication* app_ = nullptr;
    QtTransferWorld world_;
    QImage image_;
};

TEST_F(TransferWindowRenderTest, ConsentUndecided) {
    world_.controller->show();
    EXPECT_GT(shoot("transfer-window-consent-undecided"), 0.02);
    auto* accept = shown<QPushButton>("consentAccept");
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->text().toStdString(), "启用");
    // The accept button's teal-to-blue gradient is drawn, its teal darkened for the white label.
    EXPECT_TRUE(holdsColour(accept, QColor(37, 129, 117), 40));
    EXPECT_EQ(shown<QLabel>("consentHeading")->text().toStdString(), "是否启用「跨设备传输」？");
}

TEST_F(TransferWindowRenderTest, EnabledInEnglish) {
    ScopedLocalization english(world_.executor->mainQueue(), LMLanguage::english);
    world_.primary = [] { return true; };
    world_.store->setConsent(TransferConsent::enabled);
    const double now = platform::RealClock::shared().wallTime();
    world_.store->append(
        {"t1", MacTransferItem::Text{"Here are the slides for tomorrow"}, false, now - 60, TransferSourceDevice::ipad});
    world_.store->append({"t2", MacTransferItem::Text{"Thanks, got them"}, true, now - 30, TransferSourceDevice::mac});
    world_.controller->show();
    EXPECT_GT(shoot("transfer-window-english"), 0.05);
    EXPECT_EQ(shown<QLabel>("transferTitle")->text().toStdString(), "Cross-Device Transfer");
    // The buttons' help texts too.
    for (const auto& [name, help] : {std::pair{"inboxButton", "Open the folder of received files"},
                                     std::pair{"closeButton", "Close the window (Esc)"},
                                     std::pair{"attachButton", "Choose files to add to the tray"}}) {
        auto* button = world_.host->panel()->findChild<QToolButton*>(name);
        ASSERT_TRUE(button) << name;
        EXPECT_EQ(button->toolTip().toStdString(), help) << name;
    }
    auto* view = static_cast<lumaro::qt::TransferPanel*>(world_.host->panel())->transcript();
    const auto mine = view->hitFor("t2");
    ASSERT_TRUE(mine);
    // The Mac's own bubble is green.
    const QPoint middle = view->viewport()->mapTo(world_.host->panel(), mine->bubble.topLeft() + QPoint(4, 4));
    const QColor fill(image_.pixel(middle));
    // The palette's hue, darkened for its white text.
    EXPECT_NEAR(fill.green(), 100, 12);
    EXPECT_LT(fill.red(), 40);
}

// The smallest window in English with a tablet online: the drop strip's hint ends with "…".
TEST_F(TransferWindowRenderTest, EnglishAt360WithTheDropStrip) {
    ScopedLocalization english(world_.executor->mainQueue(), LMLanguage::english);
    world_.primary = [] { return true; };
    world_.store->setConsent(TransferConsent::enabled);
    world_.controller->show();
    world_.controller->resizePanel({360, 560});
    ASSERT_TRUE(waitFor([&] { return world_.host->panel()->width() == 360; }));
    EXPECT_GT(shoot("transfer-window-english-360"), 0.02);
    auto* hint = shown<QLabel>("dropZoneHint");
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->text().endsWith(QChar(0x2026)) ||
                hint->fontMetrics().horizontalAdvance(hint->text()) <= hint->contentsRect().width() + 1);
}

// The notes after a received file, a sent file and a delete, in English, as the store makes them.
TEST_F(TransferWindowRenderTest, EnglishNotesOfAReceivedASentAndADeletedFile) {
    // The tablet as the store sees it: every message taken, none looked at.
    struct Links final : TransferLinks {
        bool hubAlive() const override { return true; }
        bool primaryMayReceive() const override { return true; }
        void sendToPeer(const LumaroMessage&) override {}
        bool secondaryReady() const override { return false; }
        void sendToSecondary(const LumaroMessage&) override {}
        std::optional<std::string> secondaryModel() const override { return std::nullopt; }
    };
    ScopedLocalization english(world_.executor->mainQueue(), LMLanguage::english);
    world_.primary = [] { return true; };
    world_.store->setLinks(std::make_shared<Links>());
    world_.store->setConsent(TransferConsent::enabled);
    world_.controller->show();
    const auto noteIs = [&](const std::string& text) {
        return waitFor([&] {
            auto* line = world_.host->panel()->findChild<QLabel*>("statusLine");
            return line && line->isVisible() && line->text().toStdString() == text;
        });
    };

    const std::string bytes = "sixteen bytes!!\n";
    TransferPacket begin;
    begin.op = TransferOp::fileBegin;
    begin.id = "IN-1";
    begin.senderName = "Test iPad";
    begin.source = "ipad";
    begin.fileName = "minutes.txt";
    begin.mimeType = "text/plain";
    begin.totalBytes = static_cast<int64_t>(bytes.size());
    auto chunk = begin;
    chunk.op = TransferOp::fileChunk;
    chunk.chunkBytes = begin.totalBytes;
    auto end = begin;
    end.op = TransferOp::fileEnd;
    world_.store->receive(begin, {}, MacTransferStoreSeam::Side::primary);
    world_.store->receive(chunk, platform::Bytes(bytes.begin(), bytes.end()), MacTransferStoreSeam::Side::primary);
    world_.store->receive(end, {}, MacTransferStoreSeam::Side::primary);
    ASSERT_TRUE(noteIs("Received minutes.txt, saved in the “Corvix” folder"));
    EXPECT_GT(shoot("transfer-window-english-received-note"), 0.02);

    const auto path = world_.home.path() + "/reply.txt";
    ASSERT_TRUE(platform::files::atomicWrite(path, bytes));
    world_.store->sendFile(path);
    ASSERT_TRUE(noteIs("Sent reply.txt (16 B)"));
    EXPECT_GT(shoot("transfer-window-english-sent-note"), 0.02);

    world_.store->remove({"IN-1"});
    ASSERT_TRUE(noteIs("Deleted 1 item (the files stay in Downloads → Corvix)"));
    EXPECT_GT(shoot("transfer-window-english-deleted-note"), 0.02);
}

TEST_F(TransferWindowRenderTest, TheSaveDialogOverTheWindow) {
    QFileDialog* dialog = openSaveDialog();
    ASSERT_TRUE(dialog);
    shoot("transfer-window-save-dialog", dialog);
    // The dialog keeps the desktop's light look, not the window's white-on-dark labels.
    const QColor paper = dialog->palette().color(QPalette::Window);
    EXPECT_GT(paper.lightness(), 150);
    for (auto* label : dialog->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            EXPECT_LT(label->palette().color(label->foregroundRole()).lightness(), 100);
        }
    }
    dialog->reject();
}

// The dialog's file list writes sizes and dates in the app's locale (Qt's default, which the
// language sets), not the system's.
TEST_F(TransferWindowRenderTest, TheSaveDialogsListSpeaksTheDefaultLocale) {
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QLocale before;
    QLocale::setDefault(chinese);
    const auto path = world_.home.path() + "/清单.txt";
    ASSERT_TRUE(platform::files::atomicWrite(path, std::string(2048, 'x')));
    QFileDialog* dialog = openSaveDialog();
    ASSERT_TRUE(dialog);
    auto* list = dialog->findChild<QTreeView*>();
    ASSERT_TRUE(list);
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] {
        for (int r = 0; list->model() && r < list->model()->rowCount(list->rootIndex()); ++r) {
            const QModelIndex name = list->model()->index(r, 0, list->rootIndex());
            if (name.data().toString() == QString::fromUtf8("清单.txt")) row = name;
        }
        return row.isValid();
    }));
    const QFileInfo info(QString::fromStdString(path));
    EXPECT_EQ(row.siblingAtColumn(1).data().toString(), chinese.formattedDataSize(2048));
    EXPECT_EQ(row.siblingAtColumn(3).data().toString(), chinese.toString(info.lastModified(), QLocale::ShortFormat));
    dialog->reject();
    QLocale::setDefault(before);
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
    // Two files pasted into the tray, as the note says, while an earlier send is under way.
    for (const char* name : {"报价单.xlsx", "合同草稿.docx"}) {
        const auto path = world_.home.path() + "/" + name;
        ASSERT_TRUE(platform::files::atomicWrite(path, "PK\x03\x04 office"));
        ASSERT_TRUE(world_.store->stageFile(path));
    }
    world_.store->note("已加入 2 个待发送文件，点发送才算真的发");
    world_.store->progress().set(0.42);
    EXPECT_GT(shoot("transfer-window-enabled"), 0.02);
    EXPECT_EQ(world_.store->staged().get().size(), 2u);
    EXPECT_EQ(shown<QLabel>("statusLine")->text().toStdString(), "已加入 2 个待发送文件，点发送才算真的发");
    auto* progress = shown("transferProgress");
    ASSERT_TRUE(progress);
    // The filled part of the bar is teal.
    EXPECT_TRUE(holdsColour(progress, QColor(61, 204, 189)));
}

TEST_F(TransferWindowRenderTest, TrayOfThreeWithTheZoneHighlighted) {
    // Staged pictures come through the same decoder and cache as the transcript's.
    world_.thumbnails =
        TransferThumbnailCache::make({world_.executor.get(), std::make_shared<platform::QtImageDecoder>()});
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
    ASSERT_TRUE(platform::files::atomicWrite(song, std::string("\0\0\0\x20"
                                                               "ftypM4A ",
                                                               12)));
    world_.controller->show();
    for (const auto& path : {png, notes, song}) ASSERT_TRUE(world_.store->stageFile(path));
    auto* composer = world_.host->panel()->findChild<lumaro::qt::ComposerView*>("composer");
    ASSERT_TRUE(composer);
    composer->composer().setDraft("三个文件，看一下");
    composer->composer().setDropTargeted(true);
    waitFor([&] { return false; }, 0.3);
    composer->refresh();
    EXPECT_GT(shoot("transfer-window-tray-and-zone"), 0.02);
    world_.thumbnails = nullptr;
}

TEST_F(TransferWindowRenderTest, AnOpenAudioCard) {
    platform::ScriptedAudioFiles files(world_.executor->mainQueue());
    const auto path = world_.home.path() + "/voice memo from the long meeting on Tuesday.m4a";
    ASSERT_TRUE(platform::files::atomicWrite(path, "audio"));
    files.script(path, {true, 184, 0});
    lumaro::qt::QtAudioPlayerCard::setDefaultFactory(files.factory());
    world_.primary = [] { return true; };
    world_.store->setConsent(TransferConsent::enabled);
    world_.store->append({"memo",
                          MacTransferItem::File{"voice memo from the long meeting on Tuesday.m4a", path, 2'400'000},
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
        // A fixed day well in the past: the time labels read the same whenever the test runs
        // (each has its date), so their drawn ink does not change with the glyphs of the hour.
        const double now = 1'772'445'600;  // 2026-03-02 10:00 UTC
        const auto ipad = TransferSourceDevice::ipad;
        const auto mac = TransferSourceDevice::mac;
        const auto pdf = world_.home.path() + "/Downloads/Corvix/方案.pdf";
        platform::files::createDirectories(world_.home.path() + "/Downloads/Corvix");
        platform::files::atomicWrite(pdf, "%PDF-1.4");
        auto& store = *world_.store;
        store.append(textFrom("t1", "会议纪要我发你了，看一下", now - 3600, ipad));
        store.append(textFrom("t2", "好的，收到", now - 3590, mac));
        store.append(fileFrom("f1", "方案.pdf", pdf, 1'258'291, now - 3580, ipad));
        store.append(textFrom("t3", "第二版改了三处：\n1. 价格表\n2. 交付时间\n3. 附件里的联系人换成了新的负责人",
                              now - 60, mac));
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
    // The lines under the large sign, each band of rows with ink in it: 4.5:1 on the ground.
    ASSERT_TRUE(view());
    QWidget* viewport = view()->viewport();
    const QPoint origin = viewport->mapTo(world_.host->panel(), QPoint(0, 0));
    const QRgb ground = image_.pixel(origin.x() + 2, origin.y() + viewport->height() / 2);
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < viewport->height(); ++y) {
        bool ink = false;
        for (int x = 0; x < viewport->width() && !ink; ++x)
            ink = image_.pixel(origin.x() + x, origin.y() + y) != ground;
        if (!ink) continue;
        if (!bands.empty() && bands.back().second >= y - 1) {
            bands.back().second = y;
        } else {
            bands.push_back({y, y});
        }
    }
    ASSERT_GE(bands.size(), 3u) << "the sign and its two lines";
    for (size_t i = 1; i < bands.size(); ++i) {
        const QRect area(origin.x(), origin.y() + bands[i].first, viewport->width(),
                         bands[i].second - bands[i].first + 1);
        EXPECT_GE(lumaro::test::drawnTextContrast(image_, area), 4.5) << "line " << i << " of the empty transcript";
    }
}

// The small texts of the composer's strip, the header and the consent card.
TEST_F(TransferWindowRenderTest, SmallTextsStandOutFromTheirGround) {
    world_.controller->show();
    shoot("transfer-window-consent-undecided");
    expectReadable("onlineLine");
    expectReadable("consentBullet");
    world_.primary = [] { return true; };
    world_.store->setConsent(TransferConsent::enabled);
    world_.controller->show();
    auto* composer = world_.host->panel()->findChild<lumaro::qt::ComposerView*>("composer");
    ASSERT_TRUE(composer);
    composer->refresh();
    shoot("transfer-window-enabled-strip");
    expectReadable("dropZoneTitle");
    expectReadable("dropZoneHint");
}

// The header's buttons and the composer as Tab reaches them, for a person to look at.
TEST_F(TransferWindowRenderTest, FocusedControls) {
    world_.primary = [] { return true; };
    world_.store->setConsent(TransferConsent::enabled);
    world_.controller->show();
    QWidget* panel = world_.host->panel();
    ASSERT_TRUE(panel);
    panel->activateWindow();
    waitFor([&] { return panel->isActiveWindow(); });
    for (const char* name : {"headerMenu", "inboxButton", "closeButton", "composerField"}) {
        auto* target = panel->findChild<QWidget*>(name);
        ASSERT_TRUE(target) << name;
        for (int i = 0; i < 20 && !target->hasFocus(); ++i) {
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at ? at : panel, Qt::Key_Tab);
        }
        EXPECT_TRUE(target->hasFocus()) << name;
        shoot(std::string("transfer-window-focus-") + name);
        auto* ring = panel->findChild<QWidget*>("focusRing");
        EXPECT_TRUE(ring && ring->isVisible()) << name;
    }
    // The consent card's buttons.
    world_.store->setConsent(TransferConsent::undecided);
    auto* accept = panel->findChild<QWidget*>("consentAccept");
    ASSERT_TRUE(accept);
    waitFor([&] { return accept->isVisible(); });
    for (int i = 0; i < 20 && !accept->hasFocus(); ++i) {
        QWidget* at = QApplication::focusWidget();
        QTest::keyClick(at ? at : panel, Qt::Key_Tab);
    }
    EXPECT_TRUE(accept->hasFocus());
    shoot("transfer-window-focus-consentAccept");
}

// The consent card's dots stand on the middle of their text's first line.
TEST_F(TransferWindowRenderTest, ConsentDotsSitOnTheirFirstLine) {
    world_.controller->show();
    shoot("transfer-window-consent-undecided");
    QWidget* panel = world_.host->panel();
    const auto dots = panel->findChildren<QWidget*>("consentBulletDot");
    const auto texts = panel->findChildren<QLabel*>("consentBullet");
    ASSERT_EQ(dots.size(), 3);
    ASSERT_EQ(texts.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QLabel* text = texts[i];
        QWidget* dot = nullptr;
        for (auto* d : dots)
            if (d->parentWidget() == text->parentWidget()) dot = d;
        ASSERT_TRUE(dot) << i;
        const double dotMiddle = dot->mapTo(panel, QPoint(0, 0)).y() + dot->height() / 2.0;
        const double lineMiddle =
            text->mapTo(panel, text->contentsRect().topLeft()).y() + QFontMetrics(text->font()).height() / 2.0;
        EXPECT_NEAR(dotMiddle, lineMiddle, 1.5) << text->text().toStdString();
    }
}

TEST_F(TranscriptRenderTest, TextsFilesAndAnImage) {
    fill();
    world_.controller->show();
    waitFor([&] { return thumbnails_.cache->contains("i1"); }, 5);
    EXPECT_TRUE(thumbnails_.cache->contains("i1"));
    EXPECT_GT(shoot("transfer-window-transcript"), 0.05);
    // The time labels over each group are small text: 4.5:1 on the window's ground.
    ASSERT_TRUE(view());
    auto& rows = view()->listModel();
    int measured = 0;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const auto place = rows.place(row);
        if (place.card || !place.row || place.row->kind != TransferTranscript::Row::Kind::label) continue;
        const QRect shown = view()->visualRect(rows.index(row)) & view()->viewport()->rect();
        if (shown.height() < 8) continue;
        const QRect area(view()->viewport()->mapTo(world_.host->panel(), shown.topLeft()), shown.size());
        ++measured;
        EXPECT_GE(lumaro::test::drawnTextContrast(image_, area), 4.5) << "time label of row " << row;
    }
    EXPECT_GE(measured, 1);
}

// The time labels over the groups, "17:23" today, "昨天 08:41" and a date, each glyph (every
// digit and the colon) at 4.5:1 or more on what is drawn behind it: the window's opaque ground,
// and its translucent one over a white and a black desktop, at 1x and at 2x.
TEST_F(TranscriptRenderTest, TimeLabelsReadGlyphByGlyph) {
    const QDate today = QDate::currentDate();
    const auto at = [](QDate day, int h, int m) {
        return static_cast<double>(QDateTime(day, QTime(h, m)).toSecsSinceEpoch());
    };
    auto& store = *world_.store;
    store.append(textFrom("old", "很早以前", at(today.addDays(-30), 10, 0), TransferSourceDevice::ipad));
    store.append(textFrom("y", "昨天的", at(today.addDays(-1), 8, 41), TransferSourceDevice::ipad));
    store.append(textFrom("now", "今天的", at(today, 17, 23), TransferSourceDevice::mac));
    world_.controller->show();
    ASSERT_TRUE(view());
    ASSERT_TRUE(waitFor([&] { return view()->hitFor("now").has_value(); }));
    QWidget* viewport = view()->viewport();
    const QColor opaque(36, 36, 38);
    const auto over = [](QColor desktop) {
        // The translucent ground, (24, 24, 26) at 240 of 255, over the desktop behind it.
        const auto mix = [&](int c, int d) { return (c * 240 + d * 15 + 127) / 255; };
        return QColor(mix(24, desktop.red()), mix(24, desktop.green()), mix(26, desktop.blue()));
    };
    auto& rows = view()->listModel();
    int measured = 0;
    for (const QColor& ground : {opaque, over(Qt::white), over(Qt::black)}) {
        for (const int scale : {1, 2}) {
            QImage picture(viewport->size() * scale, QImage::Format_RGB32);
            picture.setDevicePixelRatio(scale);
            picture.fill(ground);
            viewport->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
            const std::string where = ground.name().toStdString() + " at " + std::to_string(scale) + "x";
            picture.save(QString::fromStdString(std::string(LUMARO_UI_SHOTS_DIR) + "/transfer-window-time-labels-" +
                                                ground.name().mid(1).toStdString() + "-" + std::to_string(scale) +
                                                "x.png"));
            for (int row = 0; row < rows.rowCount(); ++row) {
                const auto place = rows.place(row);
                if (place.card || !place.row || place.row->kind != TransferTranscript::Row::Kind::label) continue;
                const QRect shown = view()->visualRect(rows.index(row)) & viewport->rect();
                if (shown.height() < 8) continue;
                const auto drawn = lumaro::test::leastGlyphContrast(picture, shown);
                ++measured;
                EXPECT_GE(drawn.glyphs(), 3) << where << " row " << row;
                EXPECT_GE(drawn.least, 4.5)
                    << where << " row " << row << ": ink " << drawn.faintestInk.name().toStdString() << " on "
                    << drawn.ground.name().toStdString();
                RecordProperty("least-" + std::to_string(measured), std::to_string(drawn.least));
                std::string each;
                for (const double r : drawn.each) each += " " + std::to_string(r).substr(0, 4);
                std::printf("time label row %d %s: least %.2f:1, ink %s, glyphs%s\n", row, where.c_str(), drawn.least,
                            drawn.faintestInk.name().toStdString().c_str(), each.c_str());
            }
        }
    }
    EXPECT_EQ(measured, 18);
}

// The message list with the keyboard on a message, for a person to look at: reached by Tab,
// its current message ringed, then selecting with nothing ticked yet, in each language; the
// counter's hint whole and every chip inside the window at its smallest width.
class TranscriptFocusRenderTest : public TranscriptRenderTest, public ::testing::WithParamInterface<LMLanguage> {};

TEST_P(TranscriptFocusRenderTest, TheListWithTheFocusOnAMessage) {
    ScopedLocalization scoped(world_.executor->mainQueue(), GetParam());
    const std::string tag(GetParam().rawValue());
    fill();
    world_.controller->show();
    world_.controller->resizePanel({360, 560});
    QWidget* panel = world_.host->panel();
    ASSERT_TRUE(panel && view());
    ASSERT_TRUE(waitFor([&] { return panel->width() == 360; }));
    ASSERT_TRUE(showDeletedNote(world_)) << tag;
    panel->activateWindow();
    waitFor([&] { return panel->isActiveWindow(); });
    tabUntil(view(), panel);
    ASSERT_TRUE(view()->hasFocus()) << tag;
    // The newest first; Up to the file above it.
    EXPECT_EQ(view()->currentMessage().value_or(""), "f3") << tag;
    QTest::keyClick(view(), Qt::Key_Up);
    ASSERT_EQ(view()->currentMessage().value_or(""), "f2") << tag;
    shoot("transfer-window-list-focus-" + tag);
    ASSERT_TRUE(view()->focusRect()) << tag;
    expectRingClearOfNote(image_, panel, view(), tag + " at 1x");
    world_.controller->window()->selectionMode().set(true);
    view()->transcript().bumpView();
    auto* counter = shown<QLabel>("selectionCounter");
    ASSERT_TRUE(counter) << tag;
    shoot("transfer-window-list-focus-selecting-" + tag);
    EXPECT_EQ(counter->text().toStdString(), LMText("点消息来选中")) << tag;
    // Whole, on as many lines as it takes.
    const QRect used = counter->fontMetrics().boundingRect(counter->contentsRect(), Qt::TextWordWrap, counter->text());
    EXPECT_LE(used.width(), counter->contentsRect().width()) << tag << " the hint is cut";
    EXPECT_LE(used.height(), counter->contentsRect().height()) << tag << " the hint is cut";
    for (auto* chip : panel->findChildren<QPushButton*>()) {
        if (!chip->objectName().startsWith("chip")) continue;
        const QRect inPanel(chip->mapTo(panel, QPoint(0, 0)), chip->size());
        EXPECT_TRUE(panel->rect().contains(inPanel)) << tag << " " << chip->objectName().toStdString();
        EXPECT_LE(chip->fontMetrics().horizontalAdvance(chip->text()), chip->contentsRect().width())
            << tag << " " << chip->objectName().toStdString();
    }
}

// Tab reaching the list while it still settles lands on the newest message, as it would once
// settled: just opened, before the scroll the window posts on showing has run, and while the
// list glides down to messages that came in. Each order is made on purpose: the keys go in
// with no turn of the Qt loop between.
class TranscriptSettlingTest : public TranscriptRenderTest {
protected:
    void tabIn() { tabUntil(view(), world_.host->panel()); }
};

TEST_F(TranscriptSettlingTest, JustOpened) {
    fill();
    world_.controller->show();
    QWidget* panel = world_.host->panel();
    ASSERT_TRUE(panel && view());
    // Active at once, laid out, and still at its top.
    QApplication::setActiveWindow(panel);
    ASSERT_TRUE(panel->isActiveWindow());
    ASSERT_FALSE(view()->atBottom());
    tabIn();
    ASSERT_TRUE(view()->hasFocus());
    EXPECT_EQ(view()->currentMessage().value_or(""), "f3");
    EXPECT_TRUE(view()->atBottom());
}

TEST_F(TranscriptSettlingTest, GlidingToMessagesThatCameIn) {
    fill();
    world_.controller->show();
    QWidget* panel = world_.host->panel();
    ASSERT_TRUE(panel && view());
    panel->activateWindow();
    ASSERT_TRUE(waitFor([&] { return panel->isActiveWindow() && view()->atBottom(); }));
    ASSERT_FALSE(view()->hasFocus());
    // Two at once: the newer still wholly below the view as the glide starts.
    world_.store->append(textFrom("t4", "刚到的", 1'772'445'600 - 20, TransferSourceDevice::ipad));
    world_.store->append(textFrom("t5", "又一条", 1'772'445'600 - 10, TransferSourceDevice::ipad));
    ASSERT_TRUE(waitFor([&] { return view()->hitFor("t5") && view()->scrollAnimating(); }));
    ASSERT_GE(view()->hitFor("t5")->row.top(), view()->viewport()->height());
    tabIn();
    ASSERT_TRUE(view()->hasFocus());
    EXPECT_EQ(view()->currentMessage().value_or(""), "t5");
    EXPECT_TRUE(view()->atBottom());
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, TranscriptFocusRenderTest,
                         ::testing::Values(LMLanguage::chinese, LMLanguage::english),
                         [](const ::testing::TestParamInfo<LMLanguage>& info) {
                             return std::string(info.param.rawValue());
                         });

TEST_F(TranscriptRenderTest, Reader) {
    fill();
    world_.controller->show();
    ASSERT_TRUE(view());
    view()->transcript().openFullText("t3");
    EXPECT_GT(shoot("transfer-window-reader"), 0.3);
    auto* text = shown<QTextBrowser>("readerText");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->toPlainText().toStdString(),
              "第二版改了三处：\n1. 价格表\n2. 交付时间\n3. 附件里的联系人换成了新的负责人");
    // The card's grey face over the dimmed window.
    EXPECT_TRUE(holdsColour(shown("readerCard"), QColor(33, 33, 33), 6));
}

// The open reader holds the keys: its text has the focus when it opens, and Tab goes round its
// copy and close buttons, each ringed, never to the dimmed window behind.
TEST_F(TranscriptRenderTest, ReaderFocus) {
    fill();
    world_.controller->show();
    QWidget* panel = world_.host->panel();
    ASSERT_TRUE(panel && view());
    panel->activateWindow();
    waitFor([&] { return panel->isActiveWindow(); });
    view()->transcript().openFullText("t3");
    auto* card = shown("readerCard");
    ASSERT_TRUE(card);
    // Opened, the text has the focus and shows its caret; each Tab moves on by one.
    EXPECT_TRUE(waitFor([&] { return panel->findChild<QWidget*>("readerText")->hasFocus(); }));
    for (const char* name : {"readerCopy", "readerClose", "readerText"}) {
        auto* target = panel->findChild<QWidget*>(name);
        ASSERT_TRUE(target) << name;
        QTest::keyClick(panel->windowHandle(), Qt::Key_Tab);
        EXPECT_TRUE(target->hasFocus()) << name;
        shoot(std::string("transfer-window-reader-focus-") + name);
        auto* ring = panel->findChild<QWidget*>("focusRing");
        EXPECT_TRUE(ring && ring->isVisible()) << name;
    }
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

namespace {

// The least ratio of a control's text to its ground where the ground changes across it (a
// gradient): the text's ink is its brightest pixel, each column's ground the commonest colour
// there, and the ratio is taken over the columns that carry text.
double leastTextContrastAcross(const QImage& picture, const QRect& area) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const QRect box = area & image.rect();
    QColor ink(0, 0, 0);
    std::vector<QColor> grounds;
    for (int x = box.left(); x <= box.right(); ++x) {
        std::map<QRgb, int> counts;
        for (int y = box.top(); y <= box.bottom(); ++y) ++counts[image.pixel(x, y)];
        QRgb ground = counts.begin()->first;
        for (const auto& [colour, n] : counts)
            if (n > counts[ground]) ground = colour;
        grounds.emplace_back(ground);
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const QColor c(image.pixel(x, y));
            if (lumaro::test::relativeLuminance(c) > lumaro::test::relativeLuminance(ink)) ink = c;
        }
    }
    double least = 100;
    for (int x = box.left(); x <= box.right(); ++x) {
        const QColor& ground = grounds[static_cast<size_t>(x - box.left())];
        bool text = false;
        for (int y = box.top(); y <= box.bottom() && !text; ++y)
            text = lumaro::test::contrastRatio(QColor(image.pixel(x, y)), ground) > 1.5;
        if (text) least = std::min(least, lumaro::test::contrastRatio(ink, ground));
    }
    return least;
}

class TransferWindowContrastTest : public TransferWindowRenderTest, public ::testing::WithParamInterface<LMLanguage> {
protected:
    QRect inPanel(QWidget* w, QRect local) const {
        return QRect(w->mapTo(world_.host->panel(), local.topLeft()), local.size());
    }
    std::string language() const { return std::string(GetParam().rawValue()); }
};

// White on the sent green, the file line on it, the placeholder and the send button, at 4.5:1.
TEST_P(TransferWindowContrastTest, TextsOnTheGreenAndInTheComposer) {
    ScopedLocalization scoped(world_.executor->mainQueue(), GetParam());
    world_.primary = [] { return true; };
    world_.store->setConsent(TransferConsent::enabled);
    const double now = platform::RealClock::shared().wallTime();
    world_.store->append({"t", MacTransferItem::Text{"好的，收到了"}, true, now - 60, TransferSourceDevice::mac});
    world_.store->append({"f", MacTransferItem::File{"季度报告.pdf", std::nullopt, 2'400'000}, true, now - 30,
                          TransferSourceDevice::mac});
    const auto notes = world_.home.path() + "/notes.txt";
    ASSERT_TRUE(platform::files::atomicWrite(notes, "notes"));
    world_.controller->show();
    ASSERT_TRUE(world_.store->stageFile(notes));
    QWidget* panel = world_.host->panel();
    auto* field = panel->findChild<QPlainTextEdit*>("composerField");
    ASSERT_TRUE(field);
    // The caret would be the brightest ink in the field.
    field->clearFocus();
    shoot("transfer-window-contrast-" + this->language());

    const QRect placeholder = inPanel(field, field->rect().adjusted(3, 0, 0, 0));
    EXPECT_GE(lumaro::test::drawnTextContrast(image_, placeholder), 4.5) << field->placeholderText().toStdString();
    auto* send = shown<QPushButton>("sendButton");
    ASSERT_TRUE(send && send->isEnabled());
    EXPECT_GE(leastTextContrastAcross(image_, inPanel(send, send->rect().adjusted(4, 4, -4, -4))), 4.5)
        << send->text().toStdString();

    auto* view = static_cast<lumaro::qt::TransferPanel*>(panel)->transcript();
    const auto text = view->hitFor("t");
    const auto file = view->hitFor("f");
    ASSERT_TRUE(text && file);
    EXPECT_GE(lumaro::test::drawnTextContrast(image_, inPanel(view->viewport(), text->bubble)), 4.5);
    // The file's size and hint: the bubble's lower half, right of the glyph.
    const QRect bubble = file->bubble;
    const QRect detail(bubble.left() + 40, bubble.center().y() + 3, bubble.width() - 51,
                       bubble.bottom() - 9 - (bubble.center().y() + 3));
    EXPECT_GE(lumaro::test::drawnTextContrast(image_, inPanel(view->viewport(), detail)), 4.5);
}

// The consent card's accept button in both wordings.
TEST_P(TransferWindowContrastTest, TheAcceptButtonReadsAcrossItsGradient) {
    ScopedLocalization scoped(world_.executor->mainQueue(), GetParam());
    for (const auto consent : {TransferConsent::undecided, TransferConsent::disabled}) {
        world_.store->setConsent(consent);
        world_.controller->show();
        shoot("transfer-window-accept-" + this->language());
        auto* accept = shown<QPushButton>("consentAccept");
        ASSERT_TRUE(accept);
        EXPECT_GE(leastTextContrastAcross(image_, inPanel(accept, accept->rect().adjusted(6, 6, -6, -6))), 4.5)
            << accept->text().toStdString();
    }
}

// The selection bar's "Delete" in its red on the pill it sits on, at 4.5:1 as drawn: the pill is
// the commonest colour in the chip, the ink the pixel that stands out most, and that ink is red.
TEST_P(TransferWindowContrastTest, TheDeleteChipReadsRedOnItsPill) {
    ScopedLocalization scoped(world_.executor->mainQueue(), GetParam());
    world_.store->setConsent(TransferConsent::enabled);
    const double now = platform::RealClock::shared().wallTime();
    world_.store->append({"t", MacTransferItem::Text{"好的"}, false, now - 60, TransferSourceDevice::ipad});
    world_.controller->show();
    world_.controller->window()->selectionMode().set(true);
    world_.controller->window()->selectedIDs.insert("t");
    auto* panel = static_cast<lumaro::qt::TransferPanel*>(world_.host->panel());
    panel->transcript()->transcript().bumpView();
    auto* chip = shown<QPushButton>("chipDelete");
    ASSERT_TRUE(chip && chip->isEnabled());
    shoot("transfer-window-delete-chip-" + this->language());
    const QRect area = inPanel(chip, chip->rect());
    const double ratio = lumaro::test::drawnTextContrast(image_, area);
    EXPECT_GE(ratio, 4.5) << chip->text().toStdString();
    // The ink: the pixel furthest from the pill.
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image_.pixel(x, y)];
    QRgb pill = counts.begin()->first;
    for (const auto& [colour, n] : counts)
        if (n > counts[pill]) pill = colour;
    QColor ink(pill);
    for (const auto& [colour, n] : counts)
        if (lumaro::test::contrastRatio(QColor(colour), QColor(pill)) > lumaro::test::contrastRatio(ink, QColor(pill)))
            ink = QColor(colour);
    EXPECT_GT(ink.red(), ink.green() + 40) << ink.name().toStdString();
    EXPECT_LE(std::abs(ink.green() - ink.blue()), 2) << ink.name().toStdString();
    EXPECT_TRUE(ink.hslHue() <= 5 || ink.hslHue() >= 355) << ink.name().toStdString();
    RecordProperty("contrast", std::to_string(ratio));
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, TransferWindowContrastTest,
                         ::testing::Values(LMLanguage::chinese, LMLanguage::english),
                         [](const ::testing::TestParamInfo<LMLanguage>& info) {
                             return std::string(info.param.rawValue());
                         });

}  // namespace

// A file put in the tray makes the transcript shorter: its newest message still shows whole.
TEST_F(TransferWindowRenderTest, AQueuedFileLeavesTheNewestMessageWhole) {
    world_.primary = [] { return true; };
    world_.store->setConsent(TransferConsent::enabled);
    const double now = platform::RealClock::shared().wallTime();
    for (int i = 0; i < 12; ++i) {
        world_.store->append({"m" + std::to_string(i), MacTransferItem::Text{"第 " + std::to_string(i) + " 条消息"},
                              i % 2 == 0, now - 600 + i * 10, TransferSourceDevice::ipad});
    }
    world_.controller->show();
    shoot("transfer-window-before-queued-file");
    QWidget* panel = world_.host->panel();
    auto* view = static_cast<lumaro::qt::TransferPanel*>(panel)->transcript();
    const auto before = view->hitFor("m11");
    ASSERT_TRUE(before);
    ASSERT_LE(before->bubble.bottom(), view->viewport()->height()) << "the newest message was cut before";
    const int heightBefore = view->viewport()->height();

    const auto notes = world_.home.path() + "/agenda.pdf";
    ASSERT_TRUE(platform::files::atomicWrite(notes, "%PDF-1.4 agenda"));
    ASSERT_TRUE(world_.store->stageFile(notes));
    auto* tray = panel->findChild<QWidget*>("stagedTray");
    ASSERT_TRUE(tray);
    ASSERT_TRUE(waitFor([&] { return tray->isVisible() && view->viewport()->height() < heightBefore; }));
    shoot("transfer-window-queued-file");
    const auto after = view->hitFor("m11");
    ASSERT_TRUE(after);
    EXPECT_LE(after->bubble.bottom(), view->viewport()->height()) << "the tray hides part of the newest message";
    EXPECT_GE(after->bubble.top(), 0);
    // The tray stands below the transcript, over none of it.
    const int transcriptBottom = view->viewport()->mapTo(panel, QPoint(0, view->viewport()->height())).y();
    EXPECT_GE(tray->mapTo(panel, QPoint(0, 0)).y(), transcriptBottom);
}

// The tablet's language reaches the open window and the hidden one: title, placeholder, send
// button and help texts are looked up again, in both directions.
TEST_F(TransferWindowRenderTest, ALanguageChangeRetranslatesTheOpenAndTheHiddenWindow) {
    platform::MemorySettings settings;
    settings.setString(LMLocalization::settingKey, "chinese");
    platform::FixedPreferredLanguages preferred({"zh-Hans-CN"});
    LMLocalization localization(settings, *world_.notifications, preferred);
    // Put back however the test ends: later tests must not speak through this one's object.
    struct Restore {
        LMLocalization* previous;
        ~Restore() { LMLocalization::setSharedForTesting(previous); }
    } restore{LMLocalization::setSharedForTesting(&localization)};
    world_.primary = [] { return true; };
    world_.store->setConsent(TransferConsent::enabled);
    world_.controller->show();
    QWidget* panel = world_.host->panel();
    auto* title = shown<QLabel>("transferTitle");
    auto* field = panel->findChild<QPlainTextEdit*>("composerField");
    auto* send = shown<QPushButton>("sendButton");
    auto* close = panel->findChild<QToolButton*>("closeButton");
    ASSERT_TRUE(title && field && send && close);
    const auto texts = [&] {
        return std::vector<std::string>{title->text().toStdString(), field->placeholderText().toStdString(),
                                        send->text().toStdString(), close->toolTip().toStdString(),
                                        panel->windowTitle().toStdString()};
    };
    const std::vector<std::string> chinese{"跨设备传输", "发文字给 iPad…", "发送", "关闭窗口（Esc）", "跨设备传输"};
    EXPECT_EQ(texts(), chinese);
    shoot("transfer-window-language-chinese");

    localization.set(LMLanguage::english);
    const std::vector<std::string> english{LMText("跨设备传输"), LMText("发文字给 iPad…"), LMText("发送"),
                                           LMText("关闭窗口（Esc）"), LMText("跨设备传输")};
    EXPECT_EQ(english[0], "Cross-Device Transfer");
    EXPECT_TRUE(waitFor([&] { return texts() == english; })) << texts()[1];
    shoot("transfer-window-language-english");

    // Hidden while the language goes back: shown again, it speaks Chinese.
    world_.controller->hide();
    localization.set(LMLanguage::chinese);
    EXPECT_TRUE(waitFor([&] { return texts() == chinese; })) << "while hidden: " << texts()[1];
    world_.controller->show();
    EXPECT_EQ(texts(), chinese);
}

// At 2x on a 1366x768 screen (Qt's screen 683x384), in both languages: the list with the keyboard
// on a message, drawn at twice the pixels, and the attach dialog opened from the keyboard.
namespace {

class ScaledRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumaro-screen-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        const std::string config = folder_ + "/screen.json";
        ASSERT_TRUE(platform::files::atomicWrite(
            config, R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768}]})"));
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
        ::setenv("QT_SCALE_FACTOR", "2", 1);
        app_ = new QApplication(gArgc, gArgv);
        QDir().mkpath(LUMARO_UI_SHOTS_DIR);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
        ::unsetenv("QT_SCALE_FACTOR");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    static inline QApplication* app_ = nullptr;
    static inline std::string folder_;
};

// `w` drawn once the layout and its repaints have settled.
QImage settledGrab(QWidget* w) {
    QImage last;
    waitFor([&] {
        QImage now = w->grab().toImage();
        const bool same = now == last;
        last = std::move(now);
        return same;
    });
    return w->grab().toImage();
}

TEST_F(ScaledRenderTest, TheListWithTheFocusOnAMessageAt2x) {
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        QtTransferWorld world;
        ScopedLocalization scoped(world.executor->mainQueue(), language);
        const std::string tag = language == LMLanguage::english ? "en" : "zh";
        world.store->setConsent(TransferConsent::enabled);
        const double now = 1'772'445'600;
        world.store->append(textFrom("t1", "会议纪要我发你了，看一下", now - 3600, TransferSourceDevice::ipad));
        world.store->append(textFrom("t2", "好的，收到", now - 3590, TransferSourceDevice::mac));
        world.store->append(fileFrom("f1", "方案.pdf", std::nullopt, 1'258'291, now - 60, TransferSourceDevice::ipad));
        world.store->append(textFrom("t3", "Here are the slides for tomorrow", now - 30, TransferSourceDevice::ipad));
        world.controller->show();
        auto* panel = static_cast<lumaro::qt::TransferPanel*>(world.host->panel());
        ASSERT_TRUE(panel);
        ASSERT_TRUE(showDeletedNote(world)) << tag;
        panel->activateWindow();
        waitFor([&] { return panel->isActiveWindow(); });
        auto* view = panel->transcript();
        tabUntil(view, panel);
        ASSERT_TRUE(view->hasFocus()) << tag;
        QTest::keyClick(view, Qt::Key_Up);
        ASSERT_EQ(view->currentMessage().value_or(""), "f1") << tag;
        const QImage image = settledGrab(panel);
        EXPECT_EQ(image.devicePixelRatio(), 2) << tag;
        EXPECT_EQ(image.width(), 2 * panel->width()) << tag;
        const std::string path = std::string(LUMARO_UI_SHOTS_DIR) + "/transfer-window-list-focus-2x-" + tag + ".png";
        EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
        ASSERT_TRUE(view->focusRect()) << tag;
        // The ring in the keyboard's blue round the file's bubble, at twice the pixels.
        const QRect ring = *view->focusRect();
        const QPoint top = view->viewport()->mapTo(panel, QPoint(ring.center().x(), ring.top() + 1));
        const QColor drawn(image.pixel(top * 2));
        EXPECT_GT(drawn.blue(), 200) << tag << " " << drawn.name().toStdString();
        expectRingClearOfNote(image.convertToFormat(QImage::Format_RGB32), panel, view, tag + " at 2x");
    }
}

TEST_F(ScaledRenderTest, TheAttachDialogOnA1366By768ScreenAt2x) {
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        QtTransferWorld world;
        ScopedLocalization scoped(world.executor->mainQueue(), language);
        const std::string tag = language == LMLanguage::english ? "en" : "zh";
        world.primary = [] { return true; };
        world.store->setConsent(TransferConsent::enabled);
        world.controller->show();
        QWidget* panel = world.host->panel();
        ASSERT_TRUE(panel) << tag;
        panel->activateWindow();
        waitFor([&] { return panel->isActiveWindow(); });
        QFileDialog* dialog = openAttachDialogByKeys(panel);
        ASSERT_TRUE(dialog) << tag;
        QScreen* screen = dialog->screen();
        ASSERT_EQ(screen->geometry().size(), QSize(683, 384)) << tag;
        EXPECT_TRUE(screen->availableGeometry().contains(dialog->frameGeometry())) << tag;
        settledGrab(dialog);
        QImage picture(screen->geometry().size() * 2, QImage::Format_RGB32);
        picture.setDevicePixelRatio(2);
        picture.fill(QColor(60, 60, 60));
        QPainter painter(&picture);
        for (QWidget* w : {panel, static_cast<QWidget*>(dialog)})
            painter.drawImage(w->geometry().topLeft() - screen->geometry().topLeft(), w->grab().toImage());
        painter.end();
        const std::string path =
            std::string(LUMARO_UI_SHOTS_DIR) + "/transfer-attach-dialog-2x-1366x768-" + tag + ".png";
        EXPECT_TRUE(picture.save(QString::fromStdString(path))) << path;
        dialog->reject();
    }
}

}  // namespace
