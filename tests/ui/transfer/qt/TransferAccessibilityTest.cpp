#include <QAccessible>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QTest>
#include <QTextBrowser>
#include <QTime>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "l10n/LMText.h"
#include "platform/Files.h"
#include "platform/sim/ScriptedAudioFilePlayer.h"
#include "support/QtFocusWalk.h"
#include "support/RequireServer.h"
#include "support/ScopedLocalization.h"
#include "transfer/wire/TransferLimits.h"
#include "ui/transfer/qt/AudioPlayerCard.h"
#include "ui/transfer/qt/QtTranscriptFixture.h"
#include "ui/transfer/qt/QtTransferWindowTest.h"
#include "ui/transfer/qt/TranscriptView.h"
#include "ui/transfer/qt/TransferPanel.h"

// The transfer window with the keyboard alone and as a screen reader meets it, in both
// languages: the open reader keeps the keys and is a dialog, and every control and item says
// what it is.
namespace {

using namespace transfer_qt_test;

// Today at 06:57, local time: the transcript labels it "06:57".
double todayAt0657() { return todayAt(6, 57); }

QString accessibleName(QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    return face ? face->text(QAccessible::Name) : QString();
}

// Every interface under `root`, depth first.
void walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit, int depth = 0) {
    if (!root || depth > 40) return;
    visit(root);
    for (int i = 0; i < root->childCount(); ++i) walk(root->child(i), visit, depth + 1);
}

// A name that says something: a word or a time (a symbol such as "⋯" or "✕" says nothing).
bool sayable(const QString& name) {
    return std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

class TransferAccessibilityTest : public QtTransferWindowTest {};

// Tab and Shift+Tab go round the reader's copy, close and text, never behind it; Escape closes
// it with the composer holding the keys, and the next key typed lands in the draft.
TEST_F(TransferAccessibilityTest, TheOpenReaderKeepsTheKeysAndEscapeHandsThemToTheComposer) {
    for (const auto& l : kLanguages) {
        open(l);
        world_->store->append(
            textFrom("t", std::string(60, 'a') + "\n第二行", todayAt0657(), TransferSourceDevice::ipad));
        auto* view = transferPanel()->transcript();
        ASSERT_TRUE(waitFor([&] { return view->hitFor("t").has_value(); })) << l.tag;
        view->transcript().openFullText("t");
        auto* card = child("readerCard");
        ASSERT_TRUE(card);
        ASSERT_TRUE(waitFor([&] { return card->isVisible() && card->isAncestorOf(QApplication::focusWidget()); }))
            << l.tag << " the focus stayed on " << lumaro::test::describe(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget(), child("readerText")) << l.tag;

        for (const auto backwards : {false, true}) {
            std::set<std::string> reached;
            for (int i = 0; i < 7; ++i) {
                press(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
                QWidget* now = QApplication::focusWidget();
                ASSERT_TRUE(now && card->isAncestorOf(now)) << l.tag << (backwards ? " Shift+Tab " : " Tab ") << i + 1
                                                            << " left the reader for " << lumaro::test::describe(now);
                reached.insert(lumaro::test::describe(now));
            }
            EXPECT_EQ(reached, (std::set<std::string>{"readerCopy", "readerClose", "readerText"})) << l.tag;
        }

        press(Qt::Key_Escape);
        EXPECT_TRUE(waitFor([&] { return !card->isVisible(); })) << l.tag;
        EXPECT_TRUE(panel()->isVisible()) << l.tag << " Escape closed the window with the reader";
        auto* field = child("composerField");
        EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == field; }))
            << l.tag << " the focus is on " << lumaro::test::describe(QApplication::focusWidget());
        QTest::keyClick(panel()->windowHandle(), 'k');
        EXPECT_TRUE(waitFor([&] { return world_->controller->window()->draft == "k"; })) << l.tag;

        // Closed by its own button from the keyboard, the reader hands the keys back too.
        view->transcript().openFullText("t");
        ASSERT_TRUE(waitFor([&] { return card->isVisible() && card->isAncestorOf(QApplication::focusWidget()); }));
        auto* close = child("readerClose");
        for (int i = 0; i < 3 && QApplication::focusWidget() != close; ++i) press(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), close) << l.tag;
        press(Qt::Key_Space);
        EXPECT_TRUE(waitFor([&] { return !card->isVisible() && QApplication::focusWidget() == field; })) << l.tag;
    }
}

// To a screen reader the open reader is a modal dialog named by its title; its close button
// has a name and a description.
TEST_F(TransferAccessibilityTest, TheReaderIsANamedDialogWithANamedCloseButton) {
    for (const auto& l : kLanguages) {
        open(l);
        world_->store->append(textFrom("t", "一段文字", todayAt0657(), TransferSourceDevice::ipad));
        auto* view = transferPanel()->transcript();
        ASSERT_TRUE(waitFor([&] { return view->hitFor("t").has_value(); })) << l.tag;
        view->transcript().openFullText("t");
        auto* card = child("readerCard");
        ASSERT_TRUE(card && waitFor([&] { return card->isVisible(); })) << l.tag;

        QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(card);
        ASSERT_TRUE(dialog) << l.tag;
        EXPECT_EQ(dialog->role(), QAccessible::Dialog) << l.tag;
        EXPECT_TRUE(dialog->state().modal) << l.tag;
        const bool english = l.language == LMLanguage::english;
        EXPECT_EQ(dialog->text(QAccessible::Name).toStdString(), english ? "Full Text" : "全文");
        QAccessibleInterface* close = QAccessible::queryAccessibleInterface(child("readerClose"));
        ASSERT_TRUE(close);
        EXPECT_EQ(close->role(), QAccessible::Button) << l.tag;
        EXPECT_EQ(close->text(QAccessible::Name).toStdString(), english ? "Close" : "关闭");
        EXPECT_EQ(close->text(QAccessible::Description).toStdString(), english ? "Close the full text" : "关闭全文");
        // The dialog holds its controls, the text among them, named by who sent it and when.
        std::vector<std::string> inside;
        walk(dialog,
             [&](QAccessibleInterface* face) { inside.push_back(face->text(QAccessible::Name).toStdString()); });
        const std::string meta = english ? "06:57 · From iPad" : "06:57 · 来自 iPad";
        EXPECT_NE(std::find(inside.begin(), inside.end(), meta), inside.end()) << l.tag;
    }
}

// Received and sent files and pictures are list items named by name, size, direction and time;
// the header's and the composer's symbol buttons and the field are named by what they do; no
// control or item of the window goes without a name that says something, and each stop the
// keyboard reaches has one.
TEST_F(TransferAccessibilityTest, EveryControlAndItemHasANameThatSaysWhatItIs) {
    for (const auto& l : kLanguages) {
        open(l);
        const bool english = l.language == LMLanguage::english;
        const double at = todayAt0657();
        const auto photo = world_->home.path() + "/photo.png";
        const auto picture = pngPicture(40, 30);
        ASSERT_TRUE(platform::files::atomicWrite(
            photo, std::string(reinterpret_cast<const char*>(picture.data()), picture.size())));
        world_->store->append(fileFrom("f", "contract.pdf", std::nullopt, 13, at, TransferSourceDevice::ipad));
        world_->store->append(imageFrom("i", picture, photo, at + 1, TransferSourceDevice::ipad));
        world_->store->append(fileFrom("s", "plan.key", std::nullopt, 2048, at + 2, TransferSourceDevice::mac));
        world_->store->append(textFrom("t", "你好", at + 3, TransferSourceDevice::ipad));
        const auto staged = world_->home.path() + "/notes.txt";
        ASSERT_TRUE(platform::files::atomicWrite(staged, "notes"));
        ASSERT_TRUE(world_->store->stageFile(staged));
        auto* view = transferPanel()->transcript();
        ASSERT_TRUE(waitFor([&] { return view->hitFor("t").has_value(); })) << l.tag;
        ASSERT_TRUE(waitFor([&] { return child("tileRemove") != nullptr; })) << l.tag;

        // The list items as the list's interface hands them out.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
        ASSERT_TRUE(list) << l.tag;
        std::vector<std::string> items;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* item = list->child(i);
            if (item && item->role() == QAccessible::ListItem)
                items.push_back(item->text(QAccessible::Name).toStdString());
        }
        const std::string pictureSize = TransferLimits::sizeText(static_cast<int64_t>(picture.size()));
        const std::vector<std::string> expected =
            english ? std::vector<std::string>{"06:57", "contract.pdf, 13 B, received 06:57",
                                               "photo.png, " + pictureSize + ", received 06:57",
                                               "plan.key, 2 KB, sent 06:57", "你好"}
                    : std::vector<std::string>{"06:57", "contract.pdf，13 B，06:57 收到",
                                               "photo.png，" + pictureSize + "，06:57 收到",
                                               "plan.key，2 KB，06:57 发出", "你好"};
        EXPECT_EQ(items, expected) << l.tag;

        const std::vector<std::pair<const char*, std::string>> named = {
            {"headerMenu", english ? "More" : "更多"},
            {"inboxButton", english ? "Open the folder of received files" : "打开收件文件夹"},
            {"closeButton", english ? "Close" : "关闭"},
            {"composerField", english ? "Message to iPad" : "发文字给 iPad"},
            {"pasteButton", english ? "Paste" : "粘贴"},
            {"attachButton", english ? "Attach Files" : "添加文件"},
            {"tileRemove", english ? "Remove “notes.txt”" : "移除「notes.txt」"},
        };
        for (const auto& [name, want] : named) {
            EXPECT_EQ(accessibleName(child(name)).toStdString(), want) << l.tag << " " << name;
        }

        EXPECT_EQ(accessibleName(view).toStdString(), english ? "Messages" : "消息记录");

        // Nothing a user acts on or reads as an entry goes unnamed, and each control Tab reaches
        // tells a screen reader what it is: with transfer on, and on the consent card.
        const std::set<QAccessible::Role> acted = {
            QAccessible::Button,   QAccessible::PushButton, QAccessible::ButtonMenu, QAccessible::ButtonDropDown,
            QAccessible::CheckBox, QAccessible::ListItem,   QAccessible::List,       QAccessible::EditableText,
            QAccessible::Slider,   QAccessible::Dialog,     QAccessible::ProgressBar};
        const auto settle = [] {
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        };
        for (const auto consent : {TransferConsent::enabled, TransferConsent::undecided}) {
            const bool on = consent == TransferConsent::enabled;
            const std::string where = std::string(l.tag) + (on ? " on" : " card");
            world_->store->setConsent(consent);
            ASSERT_TRUE(waitFor([&] { return child("consentAccept")->isVisible() != on; })) << where;
            int seen = 0;
            walk(QAccessible::queryAccessibleInterface(panel()), [&](QAccessibleInterface* face) {
                if (!acted.count(face->role()) || face->state().invisible) return;
                ++seen;
                const QString name = face->text(QAccessible::Name);
                EXPECT_TRUE(sayable(name))
                    << where << " role " << face->role() << " named \"" << name.toStdString() << "\"";
            });
            EXPECT_GE(seen, on ? 12 : 3) << where;
            const auto steps = lumaro::test::walkWithTab(panel(), settle);
            EXPECT_GE(steps.size(), on ? 7u : 3u) << where;
            for (const auto& step : steps) {
                EXPECT_TRUE(sayable(accessibleName(step.widget))) << where << " " << step.name;
            }
        }
    }
}

// Names too long for their place are cut at their end, keeping their start: the audio card's
// title and the header's online line, whose whole text a screen reader still hears.
TEST_F(TransferAccessibilityTest, LongNamesAreCutAtTheirEndAndHeardWhole) {
    for (const auto& l : kLanguages) {
        open(l);
        platform::ScriptedAudioFiles audio(world_->executor->mainQueue());
        lumaro::qt::QtAudioPlayerCard::setDefaultFactory(audio.factory());
        const std::string title = "Quarterly review of the regional sales performance (final).m4a";
        const auto file = world_->home.path() + "/track.m4a";
        ASSERT_TRUE(platform::files::atomicWrite(file, "audio"));
        audio.script(file, {true, 3, 0});
        world_->store->append(fileFrom("a", title, file, 10, todayAt0657(), TransferSourceDevice::ipad));
        auto* view = transferPanel()->transcript();
        ASSERT_TRUE(waitFor([&] { return view->hitFor("a").has_value(); })) << l.tag;
        view->transcript().setPlayingAudio("a");
        ASSERT_TRUE(waitFor([&] { return view->audioCard() != nullptr; })) << l.tag;
        auto* shown = view->audioCard()->findChild<QLabel*>("audioTitle");
        ASSERT_TRUE(shown);
        const QString text = shown->text();
        ASSERT_TRUE(text.endsWith(QStringLiteral("…"))) << l.tag << " " << text.toStdString();
        EXPECT_TRUE(QString::fromStdString(title).startsWith(text.chopped(1))) << l.tag << " " << text.toStdString();
        EXPECT_EQ(accessibleName(shown).toStdString(), title) << l.tag;
        // The card and its symbol buttons say what they are.
        for (const char* name : {"audioClose", "audioBack15", "audioPlayPause", "audioForward15", "audioSlider"}) {
            EXPECT_TRUE(sayable(accessibleName(view->audioCard()->findChild<QWidget*>(name)))) << l.tag << " " << name;
        }
        view->transcript().setPlayingAudio(std::nullopt);
        ASSERT_TRUE(waitFor([&] { return view->audioCard() == nullptr; })) << l.tag;
        lumaro::qt::QtAudioPlayerCard::setDefaultFactory({});

        // The online line cut to a narrow window.
        panel()->resize(360, panel()->height());
        auto* online = child<QLabel>("onlineLine");
        ASSERT_TRUE(online);
        const QString whole = QString::fromStdString(world_->controller->window()->onlineText().get());
        ASSERT_TRUE(waitFor([&] {
            return online->text() != whole ||
                   online->fontMetrics().horizontalAdvance(whole) <= online->contentsRect().width();
        }));
        if (online->text() != whole) {
            EXPECT_TRUE(online->text().endsWith(QStringLiteral("…"))) << l.tag;
            EXPECT_TRUE(whole.startsWith(online->text().chopped(1))) << l.tag;
        }
        EXPECT_EQ(accessibleName(online), whole) << l.tag;
    }
}

}  // namespace

namespace {

using namespace transfer_qt_test;

class TransferAccessibilityDetailTest : public TransferAccessibilityTest {};

// Symbols drawn beside their words never reach a screen reader as names, on the transcript and
// on the consent card; the reader's text is named as a text, its sender and time its
// description; the window's notes are alerts named by their text.
TEST_F(TransferAccessibilityDetailTest, GlyphsAreSilentTheReadersTextIsNamedAndNotesAreAlerts) {
    for (const auto& l : kLanguages) {
        open(l);
        const bool english = l.language == LMLanguage::english;
        for (const auto consent : {TransferConsent::enabled, TransferConsent::undecided}) {
            world_->store->setConsent(consent);
            ASSERT_TRUE(waitFor(
                [&] { return child("consentAccept")->isVisible() == (consent == TransferConsent::undecided); }));
            walk(QAccessible::queryAccessibleInterface(panel()), [&](QAccessibleInterface* face) {
                if (face->state().invisible) return;
                const QString name = face->text(QAccessible::Name);
                EXPECT_TRUE(name.isEmpty() || sayable(name))
                    << l.tag << " role " << face->role() << " named \"" << name.toStdString() << "\"";
            });
        }
        world_->store->setConsent(TransferConsent::enabled);
        auto* icon = child("dropZoneIcon");
        ASSERT_TRUE(icon && waitFor([&] { return icon->isVisible(); })) << l.tag;
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(icon)->text(QAccessible::Name).isEmpty()) << l.tag;

        world_->store->append(textFrom("t", "一段文字", todayAt0657(), TransferSourceDevice::ipad));
        auto* view = transferPanel()->transcript();
        ASSERT_TRUE(waitFor([&] { return view->hitFor("t").has_value(); })) << l.tag;
        view->transcript().openFullText("t");
        auto* text = child("readerText");
        ASSERT_TRUE(text && waitFor([&] { return text->isVisible(); })) << l.tag;
        QAccessibleInterface* body = QAccessible::queryAccessibleInterface(text);
        EXPECT_EQ(body->text(QAccessible::Name).toStdString(), english ? "Text" : "文字") << l.tag;
        EXPECT_EQ(body->text(QAccessible::Description).toStdString(),
                  english ? "06:57 · From iPad" : "06:57 · 来自 iPad");
        view->transcript().window().closeReader();
        ASSERT_TRUE(waitFor([&] { return !text->isVisible(); })) << l.tag;

        world_->store->remove({"t"});
        const std::string note = LMText("已删除 1 条记录");
        auto* line = child<QLabel>("statusLine");
        ASSERT_TRUE(line && waitFor([&] { return line->isVisible() && line->text().toStdString() == note; }))
            << l.tag << " " << (line ? line->text().toStdString() : "");
        QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(line);
        EXPECT_EQ(alert->role(), QAccessible::AlertMessage) << l.tag;
        EXPECT_EQ(alert->text(QAccessible::Name).toStdString(), note) << l.tag;
    }
}

}  // namespace
