/*
 * Drives the transfer window on a live X server and checks what a user would see. The fixture
 * builds a fresh world for a test: controller, store, settings and host, with the panel reached
 * through the host. Tests change the store or controller, or send X messages and Qt mouse events,
 * then poll with waitFor until the widgets have caught up. Consent and language are set before the
 * window is shown, because they decide which widgets and words appear. The helpers between the
 * tests measure layout, colour contrast, tooltip text and file access, and the last test feeds
 * markup-like names through the window's text surfaces.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "l10n/LMText.h"
#include "platform/linux/x11/XApi.h"
#include "platform/sim/ScriptedAudioFilePlayer.h"
#include "support/RequireServer.h"
#include "support/ScopedLocalization.h"
#include "ui/transfer/qt/AudioPlayerCard.h"
#include "ui/transfer/qt/ComposerView.h"
#include "ui/transfer/qt/QtText.h"
#include "ui/transfer/qt/QtTranscriptFixture.h"
#include "ui/transfer/qt/ReaderCard.h"
#include "ui/transfer/qt/TranscriptView.h"
#include "ui/transfer/qt/TransferPanel.h"

// The transfer window as a user meets it: closed from the window manager, narrow and in both
// languages, its audio track, the dialogs opened on it, dragging it, selecting bubble text, and
// outside text that looks like markup.
namespace {

using namespace transfer_qt_test;
using platform::x11::realXApi;
using platform::x11::XId;

// Holds an X connection of its own beside Qt's, so a test can act as another client of the server,
// for example a pager asking the window to close.
class TransferWindowUseTest : public QtOpenboxSuite {
protected:
    void SetUp() override {
        // This has to come first, since the next line reads the display name through server_.
        LUMARO_REQUIRE_SERVER(server_ != nullptr, reason_);
        x_ = platform::x11::XConnection::open(server_->displayName());
        ASSERT_TRUE(x_);
        world_ = std::make_unique<QtTransferWorld>();
    }
    // Drops the world while x_ is still open. Resetting an empty pointer does nothing, so this
    // also works when SetUp stopped before building the world.
    void TearDown() override { world_.reset(); }

    QWidget* panel() { return world_->host->panel(); }
    // The cast is unchecked and passes a null panel through, so callers use the result after
    // show() has succeeded.
    lumaro::qt::TransferPanel* transferPanel() { return static_cast<lumaro::qt::TransferPanel*>(panel()); }
    // Finds a widget by object name and type. The result is null while there is no panel or when
    // nothing matches, which lets a waitFor condition call it repeatedly until the widget turns
    // up.
    template <class W>
    W* child(const char* name) {
        return panel() ? panel()->findChild<W*>(name) : nullptr;
    }
    XId atom(const char* name) { return realXApi().internAtom(*x_, name, false); }
    // Returns once the panel exists and is visible, so callers can read its geometry and children.
    // It returns void because ASSERT_TRUE needs a void function.
    void show() {
        world_->controller->show();
        ASSERT_TRUE(waitFor([&] { return panel() && panel()->isVisible(); }));
    }
    void enable() { world_->store->setConsent(TransferConsent::enabled); }

    // Delivers one left-button event synchronously. A move carries no button of its own, while
    // buttons is the state after the event: left for a press or a held move, none for a release.
    // The global position is derived from where the widget stands now, so this does not suit
    // dragging a widget that moves under the pointer.
    static void send(QWidget* to, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(local), to->mapToGlobal(QPointF(local)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &event);
    }

    std::unique_ptr<platform::x11::XConnection> x_;
    std::unique_ptr<QtTransferWorld> world_;
};

TEST_F(TransferWindowUseTest, TheWindowManagersCloseHidesThePanelSoLaterTextsCountAsUnread) {
    enable();
    show();
    world_->controller->resizePanel({470, 600});
    // Reports a resize that adds nothing and then ends it, so 470 by 600 is the size compared
    // again after the window has been hidden and reopened.
    world_->controller->window()->resizeChanged(0, 0);
    world_->controller->window()->resizeEnded();
    ASSERT_TRUE(waitFor([&] { return panel()->size() == QSize(470, 600); }));
    const XId id = static_cast<XId>(world_->host->windowNumber());
    // As a pager or Alt+F4 asks: the window manager sends the close to the window.
    realXApi().sendRootClientMessage(*x_, id, atom("_NET_CLOSE_WINDOW"), {0, 2});
    // The message carries a zero timestamp and source 2, the EWMH mark of a pager or similar tool.
    // Syncing hands it to the server before the wait begins.
    realXApi().sync(*x_);
    ASSERT_TRUE(waitFor([&] { return !panel()->isVisible(); }));
    // The close came from outside the controller, so both the controller and the stored window
    // state have to have learned of it, not just the widget.
    EXPECT_FALSE(world_->controller->isShown());
    EXPECT_FALSE(world_->windowState->isOpen());

    // A text arrives while the window is away: it is unread.
    const double now = platform::RealClock::shared().wallTime();
    world_->store->append(textFrom("late", "你好", now, TransferSourceDevice::ipad));
    EXPECT_TRUE(waitFor([&] { return world_->store->unread().get() == 1; }));

    // The same panel comes back, at its kept size, and is seen.
    show();
    EXPECT_EQ(panel()->size(), QSize(470, 600));
    EXPECT_TRUE(world_->windowState->isOpen());
    // Showing the window is enough to bring the count from 1 back to 0; nothing else is done to
    // the text.
    EXPECT_EQ(world_->store->unread().get(), 0);
}

// The visible labels and buttons of the window that lie outside it, and its labels narrower
// than their one line that do not end with "…"; none when everything fits.
std::vector<std::string> misfits(QWidget* window) {
    std::vector<std::string> out;
    const QRect area = window->rect();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // isVisibleTo leaves out widgets hidden within the window. The window() test leaves out
        // children that are windows themselves, such as dialogs, whose place is not bound to this
        // area.
        if (!w->isVisibleTo(window) || w->window() != window) continue;
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (!label && !button) continue;
        if (label && label->text().isEmpty()) continue;
        // Mapped into window coordinates, so widgets at any nesting depth are compared with the
        // same rectangle.
        const QRect box(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!area.contains(box)) {
            out.push_back(w->objectName().toStdString() + " at " + std::to_string(box.x()) + "," +
                          std::to_string(box.y()) + " " + std::to_string(box.width()) + "x" +
                          std::to_string(box.height()));
        }
        if (label && !label->wordWrap()) {
            const QString text = label->text();
            const int room = label->contentsRect().width();
            // One pixel of slack is allowed: with 100 pixels of room, a text 101 wide passes and
            // one 102 wide is reported. Wrapping labels are skipped because their full advance
            // says nothing about one line.
            if (label->fontMetrics().horizontalAdvance(text) > room + 1) {
                out.push_back(label->objectName().toStdString() + " is cut without an ellipsis: " + text.toStdString());
            }
            const QString full = lumaro::qt::ElidedText::full(label);
            // A text that was already shortened fits its room and passes the width check, so it is
            // compared with the stored full text. A shorter text must show its cut with U+2026.
            if (!full.isEmpty() && full != text && !text.endsWith(QChar(0x2026))) {
                out.push_back(label->objectName().toStdString() +
                              " is cut without its ellipsis: " + text.toStdString());
            }
        }
    }
    return out;
}

// With a tablet online the composer and its drop strip show: at the smallest width the strip's
// hint is cut with its "…" in English, never without.
TEST_F(TransferWindowUseTest, WithATabletOnlineTheDropStripFitsAt360InChineseAndEnglish) {
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        // A window of its own per language: its texts are taken when it is built.
        world_ = std::make_unique<QtTransferWorld>();
        // Made after the world, whose queue it needs, and before show(). It ends with the loop
        // body, so it is gone before the next round replaces that world.
        ScopedLocalization localization(world_->executor->mainQueue(), language);
        world_->primary = [] { return true; };
        world_->store->setConsent(TransferConsent::enabled);
        const std::string where = language == LMLanguage::english ? "en" : "zh";
        show();
        world_->controller->resizePanel({360, 560});
        ASSERT_TRUE(waitFor([&] { return panel()->width() == 360; })) << where;
        transferPanel()->refresh();
        // misfits passes over hidden and empty labels, so an empty result could also mean that the
        // strip is not up yet. Requiring the hint rules that out.
        const auto hintShown = [&] {
            auto* hint = child<QLabel>("dropZoneHint");
            return hint && hint->isVisible() && !hint->text().isEmpty();
        };
        EXPECT_TRUE(waitFor([&] { return hintShown() && misfits(panel()).empty(); })) << where;
        // Measured again after the wait so that a failure names the widgets at fault instead of
        // just reporting a timeout.
        for (const auto& misfit : misfits(panel())) ADD_FAILURE() << where << " " << misfit;
        if (auto* hint = child<QLabel>("dropZoneHint")) {
            // The full text is compared because text() may hold the shortened form. LMText is read
            // while this round's language is in force.
            EXPECT_EQ(lumaro::qt::ElidedText::full(hint).toStdString(), LMText("也可以点左边的回形针选")) << where;
        }
        world_->controller->hide();
    }
}

// Runs 2 languages by 2 widths by 2 consent states, 8 rounds in all, on one world. Unlike the test
// above, the language therefore changes under an existing controller, and each round hides the
// window so that the next one shows it afresh.
TEST_F(TransferWindowUseTest, InChineseAndEnglishAt360And430EveryLineIsInsideAndACutLineEndsWithAnEllipsis) {
    for (const auto language : {LMLanguage::chinese, LMLanguage::english}) {
        ScopedLocalization localization(world_->executor->mainQueue(), language);
        for (const int width : {360, 430}) {
            for (const auto consent : {TransferConsent::undecided, TransferConsent::enabled}) {
                world_->store->setConsent(consent);
                const std::string where = std::string(language == LMLanguage::english ? "en " : "zh ") +
                                          std::to_string(width) +
                                          (consent == TransferConsent::enabled ? " enabled" : " card");
                show();
                world_->controller->resizePanel({static_cast<double>(width), 560});
                ASSERT_TRUE(waitFor([&] { return panel()->width() == width; })) << where;
                transferPanel()->refresh();
                const bool enabled = consent == TransferConsent::enabled;
                // A long name mixing Chinese and Latin letters puts pressure on the status line at
                // both widths.
                if (enabled) world_->store->note("已保存「一个名字很长很长的文件 final version 2.pdf」");
                // The note, or the consent card, is up and every line is laid out at this width.
                const auto shown = [&] {
                    auto* status = child<QLabel>("statusLine");
                    auto* accept = child<QAbstractButton>("consentAccept");
                    return enabled ? status && status->isVisible() && !status->text().isEmpty()
                                   : accept && accept->isVisible();
                };
                EXPECT_TRUE(waitFor([&] { return shown() && misfits(panel()).empty(); })) << where;
                for (const auto& misfit : misfits(panel())) ADD_FAILURE() << where << " " << misfit;
                auto* online = child<QLabel>("onlineLine");
                ASSERT_TRUE(online);
                // The online line is shown in the chosen language, whole or cut at its end.
                const QString full = lumaro::qt::ElidedText::full(online);
                EXPECT_EQ(full.toStdString(), LMText(MacTransferWindow::nobodyOnline)) << where;
                if (online->text() != full) {
                    EXPECT_TRUE(online->text().endsWith(QChar(0x2026))) << where;
                    // chopped(1) takes off the ellipsis, and the rest must be a prefix: "abc…" is
                    // accepted for "abcdef", while a cut in the middle or at the front is not.
                    EXPECT_TRUE(full.startsWith(online->text().chopped(1))) << where;
                }
                if (language == LMLanguage::english && consent != TransferConsent::enabled) {
                    // Literal words are used here instead of LMText, so a lookup that wrongly gave
                    // Chinese could not agree with itself.
                    EXPECT_EQ(child<QAbstractButton>("consentAccept")->text().toStdString(), "Turn On") << where;
                    EXPECT_EQ(child<QAbstractButton>("consentDecline")->text().toStdString(), "Not Now") << where;
                }
                world_->controller->hide();
            }
        }
    }
    // At the minimum width the Chinese line does not fit: it is cut, with its ellipsis.
    show();
    world_->controller->resizePanel({360, 560});
    ASSERT_TRUE(waitFor([&] { return panel()->width() == 360; }));
    // The rounds above accept a line shown whole. This one demands the cut, so the ellipsis case
    // is certain to be met.
    EXPECT_TRUE(waitFor([&] { return child<QLabel>("onlineLine")->text().endsWith(QChar(0x2026)); }));
}

TEST_F(TransferWindowUseTest, AClickAtAQuarterOfTheTrackSeeksAQuarterIntoTheFile) {
    platform::ScriptedAudioFiles files(world_->executor->mainQueue());
    const auto path = world_->home.path() + "/memo.m4a";
    ASSERT_TRUE(platform::files::atomicWrite(path, "audio"));
    // The 20 comes back as the duration in seconds awaited below. The file holds just the word
    // "audio", so the length can come from nowhere but the script.
    files.script(path, {true, 20, 0});
    lumaro::qt::QtAudioPlayerCard card(path, "memo.m4a", {}, world_->executor->mainQueue(), files.factory(), nullptr);
    card.show();
    ASSERT_TRUE(waitFor([&] { return card.player().duration().get() == 20; }));
    auto* slider = card.findChild<QSlider*>("audioSlider");
    ASSERT_TRUE(slider);
    // The range is in milliseconds, 20 s giving 20000. The click below is turned into a value
    // through this range, so it has to be set first.
    ASSERT_TRUE(waitFor([&] { return slider->maximum() == 20000; }));
    auto* time = card.findChild<QLabel*>("audioTime");
    ASSERT_TRUE(time);
    // Played to its end first, as the user had it: the thumb and the time show the end.
    card.player().seek(1);
    ASSERT_TRUE(waitFor([&] { return slider->value() == 20000 && time->text() == QString("0:20 / 0:20"); }));
    // A quarter of the track: where the thumb's middle stands at a quarter of its travel.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    // Asks the style for the real track and thumb sizes, which differ between styles. The thumb's
    // width is used, not its position.
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    for (int click = 0; click < 4; ++click) {
        // The thumb's middle travels the groove width less one thumb width, starting half a thumb
        // in. With a groove of 212 and a thumb of 12, the click lands 6 + 200 / 4 = 56 pixels from
        // the groove's left.
        const QPoint at(groove.left() + handle.width() / 2 + (groove.width() - handle.width()) / 4,
                        groove.center().y());
        // After the first click the thumb already lies under the pointer, so the later ones press
        // the thumb itself and must still leave the time at 5 s.
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_TRUE(waitFor([&] { return time->text() == QString("0:05 / 0:20"); })) << "click " << click;
        EXPECT_NEAR(card.player().current().get(), 5.0, 0.2) << "click " << click;
    }
}

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted. The
// weights add up to 1, so black gives 0 and white gives 1.
double luminance(QColor c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
// give 1, and black on white gives 1.05 / 0.05 = 21.
double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(TransferWindowUseTest, TheSaveDialogOnTheWindowKeepsLegibleLabels) {
    enable();
    show();
    world_->controller->saveOne(textFrom("t", "保存我", 1714568829, TransferSourceDevice::ipad));
    QFileDialog* dialog = nullptr;
    // The dialog is looked up below the panel, and the lambda leaves the pointer behind for the
    // checks that follow.
    ASSERT_TRUE(waitFor([&] {
        dialog = panel()->findChild<QFileDialog*>("transferSaveDialog");
        return dialog && dialog->isVisible();
    }));
    const auto shownLabels = [&] {
        std::vector<QLabel*> out;
        for (auto* label : dialog->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty()) out.push_back(label);
        }
        return out;
    };
    EXPECT_TRUE(waitFor([&] { return shownLabels().size() >= 2; }));
    int checked = 0;
    for (auto* label : shownLabels()) {
        // Takes the colour role the label really draws with and sets it against the dialog's
        // window colour as its background.
        const QColor ink = label->palette().color(label->foregroundRole());
        const QColor paper = dialog->palette().color(QPalette::Window);
        EXPECT_GE(contrast(ink, paper), 4.5)
            << label->text().toStdString() << " " << ink.name().toStdString() << " on " << paper.name().toStdString();
        ++checked;
    }
    // Without a minimum count, a dialog showing no labels would pass with nothing compared.
    EXPECT_GE(checked, 2);
    dialog->reject();
}

// Moves must leave the stored frame alone, and the release must write it once. The write count is
// taken after show(), so anything written while opening is not counted.
TEST_F(TransferWindowUseTest, ATwentyStepDragWritesTheFrameOnce) {
    show();
    auto* header = child<QWidget>("transferHeader");
    ASSERT_TRUE(header);
    const QPoint start(60, 20);
    const int before = world_->settings.writes(TransferWindowController::frameKey);
    const QPoint origin = panel()->pos();
    send(header, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Fixed before the first move. The header travels with the window, so later points are added
    // to this global start and not to the header's current place.
    const QPointF global = header->mapToGlobal(QPointF(start));
    for (int step = 1; step <= 20; ++step) {
        const QPointF at = global + QPointF(step * 3, step * 2);
        // The local point is worked out anew for each step because the window may have moved since
        // the last one. Step 20 reaches 60, 40, the same offset as the release.
        QMouseEvent move(QEvent::MouseMove, header->mapFromGlobal(at), at, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(header, &move);
    }
    EXPECT_EQ(world_->settings.writes(TransferWindowController::frameKey), before);
    const QPointF end = global + QPointF(60, 40);
    QMouseEvent release(QEvent::MouseButtonRelease, header->mapFromGlobal(end), end, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(header, &release);
    EXPECT_EQ(world_->settings.writes(TransferWindowController::frameKey), before + 1);
    EXPECT_TRUE(waitFor([&] { return panel()->pos() == origin + QPoint(60, 40); }));
    // Hiding an unmoved window writes nothing more.
    world_->controller->hide();
    EXPECT_EQ(world_->settings.writes(TransferWindowController::frameKey), before + 1);
}

TEST_F(TransferWindowUseTest, ADragOverABubbleSelectsItsTextAndCopyingGivesTheOriginal) {
    enable();
    const std::string text = "会议纪要我发你了 ok";
    world_->store->append(textFrom("t1", text, platform::RealClock::shared().wallTime(), TransferSourceDevice::ipad));
    show();
    auto* transcript = transferPanel()->transcript();
    // The bubble in sight where it stays: the show's scroll to the latest has been made.
    auto* bar = transcript->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] {
        const auto hit = transcript->hitFor("t1");
        return hit && !transcript->scrollAnimating() && bar->value() == bar->maximum() &&
               transcript->viewport()->rect().contains(hit->bubble);
    }));
    const QRect bubble = transcript->hitFor("t1")->bubble;
    QWidget* surface = transcript->viewport();
    // Starts a little inside the bubble's left edge and ends 20 pixels beyond its right edge, so
    // the sweep takes in the whole line and the selection can be compared with the full text.
    const QPoint from(bubble.left() + 14, bubble.center().y());
    send(surface, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int x = from.x() + 4; x <= bubble.right() + 20; x += 8) {
        send(surface, QEvent::MouseMove, QPoint(x, bubble.center().y()), Qt::LeftButton);
    }
    send(surface, QEvent::MouseButtonRelease, QPoint(bubble.right() + 20, bubble.center().y()), Qt::NoButton);
    QPlainTextEdit* selection = transcript->textSelection();
    ASSERT_TRUE(selection);
    EXPECT_TRUE(selection->isReadOnly());
    EXPECT_EQ(selection->textCursor().selectedText().toStdString(), text);
    // Exactly one text widget may exist in the transcript, so the drag's many moves must not leave
    // extra ones behind.
    EXPECT_TRUE(transcript->findChildren<QPlainTextEdit*>().size() == 1u);
    selection->copy();
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text().toStdString() == text; }));
    // A drag is not a click: no reader opened, nothing else happened.
    EXPECT_FALSE(world_->controller->window()->reading.has_value());
    // A press elsewhere ends it.
    send(surface, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
    send(surface, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::NoButton);
    EXPECT_TRUE(waitFor([&] { return transcript->textSelection() == nullptr; }));
}

// --- outside text is never markup ---

// Watches one file for being opened.
struct OpenWatch {
    explicit OpenWatch(const std::string& path) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Watching starts at construction, so the file must already exist, and whatever opened it
        // earlier, such as writing it, is not counted.
        if (fd >= 0) inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() {
        if (fd >= 0) ::close(fd);
    }
    // The descriptor does not block: with no event waiting, read returns -1 and the answer is no.
    // Reading also uses up the events, so a second call tells only of newer ones.
    bool touched() const {
        char buffer[4096];
        return fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0;
    }
    int fd = -1;
};

// What a tooltip shows when Qt lays it out.
QString shownToolTip(const QString& tip) {
    // Tooltips go by this same guess between plain and rich text. A raw "<b>x</b>" would come out
    // as "x" and fail the comparison, while an escaped one comes back as written.
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

TEST_F(TransferWindowUseTest, EveryWidgetShowsAPeersTextAsWrittenAndReadsNoFile) {
    const auto probe = world_->home.path() + "/probe.png";
    ASSERT_TRUE(platform::files::atomicWrite(
        probe, std::string(reinterpret_cast<const char*>(pngPicture(4, 4).data()), pngPicture(4, 4).size())));
    // The names cover an image tag with its slashes as entities, simple markup, direction-changing
    // characters, and an image tag naming the probe. The third literal is split because the "e" of
    // "evil" would otherwise be read as part of the hex escape before it.
    const std::vector<std::string> names = {"<img src=\"&#47;dev&#47;zero\">", "<b>x</b>",
                                            "\xE2\x80\x8F"
                                            "evil\xE2\x80\xAEtxt.exe",
                                            "<img src=\"" + probe + "\">"};
    enable();
    platform::ScriptedAudioFiles audio(world_->executor->mainQueue());
    // The panel builds its audio cards itself, so the scripted player has to be supplied through
    // the shared default.
    lumaro::qt::QtAudioPlayerCard::setDefaultFactory(audio.factory());
    OpenWatch watch(probe);
    // Removes just the isolate characters U+2068 and U+2069 that may be put around a shown name.
    // Direction characters belonging to the name stay and must match.
    const auto strip = [](QString s) {
        s.remove(QChar(0x2068));
        s.remove(QChar(0x2069));
        return s;
    };
    show();
    auto* transcript = transferPanel()->transcript();
    for (size_t n = 0; n < names.size(); ++n) {
        const std::string& name = names[n];
        const QString expected = QString::fromStdString(name);
        const std::string tag = "name " + std::to_string(n);
        const double now = platform::RealClock::shared().wallTime();
        const auto file = world_->home.path() + "/f" + std::to_string(n) + ".m4a";
        ASSERT_TRUE(platform::files::atomicWrite(file, "audio"));
        audio.script(file, {true, 3, 0});
        world_->store->append(textFrom("t" + std::to_string(n), name, now, TransferSourceDevice::ipad));
        world_->store->append(
            fileFrom("a" + std::to_string(n), name + ".m4a", file, 10, now, TransferSourceDevice::ipad));
        world_->store->note(name);
        ASSERT_TRUE(waitFor([&] { return transcript->hitFor("a" + std::to_string(n)).has_value(); })) << tag;

        // The status line.
        auto* status = child<QLabel>("statusLine");
        ASSERT_TRUE(waitFor([&] { return status->isVisible() && strip(status->text()) == expected; })) << tag;
        // text() returns the same string whether or not the label draws it as markup, so the
        // format has to be checked as well.
        EXPECT_EQ(status->textFormat(), Qt::PlainText) << tag;
        // The bubble: what the row reads and what its selection holds.
        const auto row = transcript->listModel().rowOf("t" + std::to_string(n));
        ASSERT_TRUE(row) << tag;
        EXPECT_EQ(strip(transcript->listModel().data(transcript->listModel().index(*row), Qt::DisplayRole).toString()),
                  expected)
            << tag;
        // The reader.
        transcript->transcript().openFullText("t" + std::to_string(n));
        auto* reader = child<QTextBrowser>("readerText");
        ASSERT_TRUE(waitFor([&] { return reader && reader->isVisible(); })) << tag;
        // Had the reader parsed the name as HTML, its tags would be missing from the plain text.
        EXPECT_EQ(strip(reader->toPlainText()), expected) << tag;
        // Closed so that the next round's wait cannot be met by a reader still open from this one.
        world_->controller->window()->closeReader();
        // The audio card's title and tooltip.
        transcript->transcript().setPlayingAudio("a" + std::to_string(n));
        ASSERT_TRUE(waitFor([&] { return transcript->audioCard() != nullptr; })) << tag;
        auto* title = transcript->audioCard()->findChild<QLabel*>("audioTitle");
        ASSERT_TRUE(title);
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        // The title itself may be shortened to fit, so the uncut name is read from the property.
        EXPECT_EQ(strip(title->property("fullText").toString()), expected + ".m4a") << tag;
        EXPECT_EQ(strip(shownToolTip(title->toolTip())), expected + ".m4a") << tag;
        transcript->transcript().setPlayingAudio(std::nullopt);
        ASSERT_TRUE(waitFor([&] { return transcript->audioCard() == nullptr; })) << tag;
        // A staged tile's tooltip.
        std::string tileName = name + ".bin";
        // A slash cannot stand in a file name, so "<b>x</b>.bin" is staged as "<b>x<_b>.bin", and
        // the tooltip is compared with that changed name.
        std::replace(tileName.begin(), tileName.end(), '/', '_');
        const auto staged = world_->home.path() + "/" + tileName;
        ASSERT_TRUE(platform::files::atomicWrite(staged, "x"));
        ASSERT_TRUE(world_->store->stageFile(staged));
        auto* composer = panel()->findChild<lumaro::qt::ComposerView*>("composer");
        ASSERT_TRUE(composer);
        composer->refresh();
        bool tileFound = false;
        // The tile is recognised by its tooltip alone, so a tooltip altered by markup shows up as
        // a tile not found.
        for (auto* w : composer->findChildren<QWidget*>()) {
            if (w->toolTip().isEmpty() || strip(shownToolTip(w->toolTip())) != QString::fromStdString(tileName))
                continue;
            tileFound = true;
        }
        EXPECT_TRUE(tileFound) << tag;
        world_->store->clearStaged();
        // Every label of the window is plain, whatever it shows.
        for (auto* label : panel()->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
        // Paints the whole window now, so that an image reference taken up by a widget would be
        // loaded before the watch is read.
        panel()->grab();
    }
    // Takes the scripted factory out of the shared default while audio, which it came from, still
    // exists.
    lumaro::qt::QtAudioPlayerCard::setDefaultFactory({});
    // Read once at the end, so it covers the four names and the surfaces they passed through.
    EXPECT_FALSE(watch.touched()) << "a shown name made Qt read a file";
}

}  // namespace
