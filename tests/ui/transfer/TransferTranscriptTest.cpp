/*
 * Checks how a list of transfer items becomes transcript rows, file faces, menus and spoken names,
 * and what taps and menu choices then do. The first cases call static functions on plain vectors.
 * The later ones share a fixture: items enter through add, actions go through the transcript, the
 * reader or the selection bar, and results are read from the store, the window's view model and
 * recording fakes. The ticked ids and the open text live in the view model, so a tick made in the
 * transcript shows up in the bar. Some effects wait on the main queue, hence run() or advance()
 * before certain checks.
 */
#include <gtest/gtest.h>

#include "support/ScopedLocalization.h"
#include "transfer/TransferPresentation.h"
#include "ui/transfer/TranscriptFixture.h"

namespace {

using namespace transfer_test;
using Row = TransferTranscript::Row;

// Seconds are an offset from 10'000, so a group that starts with at("c", 400) has the time 10'400,
// and a negative offset makes an item older than the first.
MacTransferItem at(std::string id, double seconds) {
    return {std::move(id), MacTransferItem::Text{"x"}, false, 10'000 + seconds, TransferSourceDevice::ipad};
}

// A group holds indices into the vector it was built from, not items. They are turned back into
// ids here, so that a failed comparison prints names, and they are valid only against the same
// vector.
std::vector<std::vector<std::string>> grouped(const std::vector<MacTransferItem>& items) {
    std::vector<std::vector<std::string>> out;
    for (const auto& g : TransferTranscript::groups(items)) {
        out.emplace_back();
        for (size_t i : g.items) out.back().push_back(items[i].id);
    }
    return out;
}

TEST(TransferTranscriptGroups, MeasureFromTheGroupsFirstItem) {
    struct Case {
        const char* name;
        std::vector<MacTransferItem> items;
        std::vector<std::vector<std::string>> groups;
    };
    // A group spans less than 300 seconds, measured from its first item. With 0, 200, 400 the
    // third is only 200 after b but 400 after a, so it starts a group. An older item gives a
    // negative distance and joins, without moving the start: after -5000, c at 100 is still
    // measured from a. Earlier groups are not reopened: after 0 and 400, c at 100 joins b,
    // although it is within 300 of a.
    const std::vector<Case> cases{
        {"0, 200, 400", {at("a", 0), at("b", 200), at("c", 400)}, {{"a", "b"}, {"c"}}},
        {"exactly 300 starts one", {at("a", 0), at("b", 300)}, {{"a"}, {"b"}}},
        {"299.9 joins", {at("a", 0), at("b", 299.9)}, {{"a", "b"}}},
        {"an older item joins", {at("a", 0), at("b", -5000), at("c", 100)}, {{"a", "b", "c"}}},
        {"only the last group", {at("a", 0), at("b", 400), at("c", 100)}, {{"a"}, {"b", "c"}}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(grouped(c.items), c.groups) << c.name;

    // Both the id and the time of a group come from its first item, so the first group keeps
    // 10'000 although b came 200 seconds later.
    const auto groups = TransferTranscript::groups(cases[0].items);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].id, "c");
    EXPECT_EQ(groups[0].time, 10'000);
    EXPECT_EQ(groups[1].time, 10'400);
}

TEST(TransferTranscriptGroups, RowsAreALabelBeforeEachGroup) {
    const std::vector<MacTransferItem> items{at("a", 0), at("b", 200), at("c", 400)};
    const auto rows = TransferTranscript::rows(items);
    std::vector<std::string> shape;
    for (const auto& r : rows) {
        // A label row also carries an item index, that of the first item in its group, so the same
        // lookup serves both kinds of row.
        shape.push_back((r.kind == Row::Kind::label ? "label " : "") + items[r.item].id);
    }
    EXPECT_EQ(shape, (std::vector<std::string>{"label a", "a", "b", "label c", "c"}));
    // Index 3 is the second label: the first group fills rows 0 to 2 with its label, a and b.
    EXPECT_EQ(rows[3].time, 10'400);
    EXPECT_TRUE(TransferTranscript::rows({}).empty());
}

TEST(TransferTranscriptGroups, TheFullTextLinkFollowsLongTexts) {
    struct Case {
        std::string text;
        bool link;
    };
    // The link appears above 40 characters or as soon as there is a line break, however short the
    // text: 40 has none, 41 has one, and the nine characters of the two-line text have one too.
    const std::vector<Case> cases{
        {std::string(40, 'a'), false},
        {std::string(41, 'a'), true},
        {"two\nlines", true},
        {"", false},
    };
    // Forty of these take 120 bytes in UTF-8. They must still count as 40, or short Chinese texts
    // would get a link they don't need.
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "字";
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    for (const auto& c : cases) {
        EXPECT_EQ(TransferTranscript::hasFullTextLink({"t", MacTransferItem::Text{c.text}}), c.link) << c.text;
    }
    EXPECT_FALSE(TransferTranscript::hasFullTextLink({"t", MacTransferItem::Text{forty}}));
    // One more character on top of the forty crosses the limit.
    EXPECT_TRUE(TransferTranscript::hasFullTextLink({"t", MacTransferItem::Text{forty + family}}));
    EXPECT_FALSE(TransferTranscript::hasFullTextLink({"t", MacTransferItem::File{"a.txt", std::nullopt, 1}}));
}

TEST(TransferTranscriptGroups, FileFacesByExtension) {
    struct Case {
        std::string name;
        std::string symbol;
        std::string detail;
    };
    // The extension is matched whatever its case. Audio and video offer playing, PDF and pictures
    // a preview; an unlisted extension or none at all falls back to the plain document symbol, and
    // the detail is then the size alone. The 2048 bytes passed below read as 2 KB.
    const std::vector<Case> cases{
        {"SONG.MP3", "music.note", "2 KB · 轻点播放"},
        {"paper.PDF", "doc.richtext", "2 KB · 轻点预览"},
        {"clip.mov", "play.rectangle", "2 KB · 轻点播放"},
        {"shot.JPG", "photo", "2 KB · 轻点预览"},
        {"notes.txt", "doc.fill", "2 KB"},
        {"Makefile", "doc.fill", "2 KB"},
    };
    for (const auto& c : cases) {
        const auto face = TransferTranscript::fileFace({c.name, std::nullopt, 2048});
        EXPECT_EQ(face.symbol, c.symbol) << c.name;
        EXPECT_EQ(face.detail, c.detail) << c.name;
        // Only the lookup ignores case: the name shown keeps its capitals.
        EXPECT_EQ(face.name, c.name);
    }
}

// Adds nothing to the fixture; it gives these cases a suite name of their own.
class TransferTranscriptTest : public TranscriptFixture {};

TEST_F(TransferTranscriptTest, FollowsTheStoreAndLabelsGroupsAtPaintTime) {
    add(text("a", "one", 0));
    add(text("b", "two", 200));
    add(text("c", "three", 400, true));
    // Three items in two groups make five rows: a label, a, b, a label, c.
    ASSERT_EQ(transcript->rowList().size(), 5u);
    // newRows is the length of the whole list after the change, not what the last add contributed.
    // That add brought two rows, the second label and c, yet the value is 5.
    EXPECT_EQ(transcript->rowsChanged().get().newRows, 5u);
    EXPECT_TRUE(transcript->rowsChanged().get().appendOnly);
    const auto& label = transcript->rowList()[3];
    ASSERT_EQ(label.kind, Row::Kind::label);
    EXPECT_EQ(transcript->timeLabel(label.time), TransferTimeText::string(base + 400, clock));
    // Two days later the same group reads as a weekday, not as today's time.
    const auto today = transcript->timeLabel(label.time);
    // Only the clock moves and no item is added, so the row is the same one as before. It stores a
    // time and no finished text, which is why the label can change without a rebuild of the rows.
    clock.advance(2 * 86400);
    EXPECT_NE(transcript->timeLabel(label.time), today);
    EXPECT_EQ(transcript->timeLabel(label.time), TransferTimeText::string(base + 400, clock));
}

TEST_F(TransferTranscriptTest, MenusHoldTheirEntriesInOrder) {
    add(text("t", "hello"));
    add(image("i", {}, std::nullopt, 1));
    add(fileItem("f", "a.zip", std::nullopt, 2));
    // These six entries close the menu of each kind of item; only the head differs.
    const std::vector<std::string> tail{"—", "保存到…", "分享", "多选", "—", "!删除"};
    // The head is taken by value because the common tail is appended to it before it is returned.
    auto expect = [&](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    EXPECT_EQ(titles(transcript->menu("t")), expect({"查看全文", "复制全文"}));
    EXPECT_EQ(titles(transcript->menu("i")), expect({"打开", "在文件管理器中显示", "复制图片"}));
    EXPECT_EQ(titles(transcript->menu("f")), expect({"打开", "在文件管理器中显示", "复制路径"}));
    // An id with no item gives an empty menu, not a menu of entries that would have nothing to act
    // on.
    EXPECT_TRUE(transcript->menu("gone").empty());
}

TEST_F(TransferTranscriptTest, DeleteRemovesAndUnticksMultiSelectEntersWithTheItemTicked) {
    add(text("a", "one"));
    add(text("b", "two", 1));
    choose("a", "多选");
    EXPECT_TRUE(window().selectionMode().get());
    EXPECT_EQ(window().selectedIDs, (std::set<std::string>{"a"}));
    // Choosing the entry again while already selecting adds to the ticks and doesn't start over,
    // so a stays ticked.
    choose("b", "多选");
    EXPECT_EQ(window().selectedIDs, (std::set<std::string>{"a", "b"}));

    // The delete must also take the id out of the ticked set, or the selection would go on
    // counting a message that no longer exists.
    choose("a", "删除");
    EXPECT_EQ(ids(), std::vector<std::string>{"b"});
    EXPECT_EQ(window().selectedIDs, (std::set<std::string>{"b"}));
    // Texts leave nothing in the inbox: no word of files.
    EXPECT_EQ(store->status().get(), "已删除 1 条记录");
    // What remains is one label and b.
    EXPECT_EQ(transcript->rowList().size(), 2u);
}

// The cache holds the pictures of the transcript alone: one deleted, or pushed out past the
// history's cap, takes its thumbnail along, and the others keep theirs.
TEST_F(TransferTranscriptTest, APictureThatLeavesTheTranscriptTakesItsThumbnailAlong) {
    const platform::Bytes bytes{'p', 'n', 'g'};
    // The fake decoder is told which picture these exact bytes stand for. All three items carry
    // the same bytes, so a count of 3 further down shows that thumbnails are kept per item and not
    // per content.
    decoder->addData(bytes, {{400, 300}});
    for (int i = 0; i < 3; ++i) add(image("p" + std::to_string(i), bytes, std::nullopt, i));
    for (const auto& item : store->items().get()) thumbnails->thumbnail(item, &bytes);
    // Thumbnails are counted only after the queued work has run.
    run();
    ASSERT_EQ(thumbnails->count(), 3u);
    const auto kept = [&] {
        std::vector<std::string> out;
        for (const char* id : {"p0", "p1", "p2"})
            if (thumbnails->contains(id)) out.push_back(id);
        return out;
    };

    choose("p1", "删除");
    EXPECT_EQ(kept(), (std::vector<std::string>{"p0", "p2"}));
    // Two pictures and 99 texts: the 101st item pushes the oldest out.
    for (int i = 0; i < 99; ++i) add(text("t" + std::to_string(i), "text", 10 + i));
    // The store stays at its cap, and the item it dropped was p0, the oldest one left after p1 was
    // deleted.
    EXPECT_EQ(store->items().get().size(), MacTransferStore::maxItems);
    EXPECT_EQ(kept(), std::vector<std::string>{"p2"});
    // One more text pushes out p2, the last picture, so the cache must now be empty and not merely
    // without these three ids.
    add(text("last", "text", 200));
    EXPECT_TRUE(kept().empty());
    EXPECT_EQ(thumbnails->count(), 0u);
}

TEST_F(TransferTranscriptTest, WhileSelectingAClickOnABubbleTogglesInsteadOfActing) {
    const auto pdf = file(home() + "/paper.pdf", "x");
    add(fileItem("p", "paper.pdf", pdf));
    add(fileItem("s", "song.mp3", home() + "/song.mp3", 1));
    // From here on a tap means a tick. The items are chosen so that each tap would otherwise have
    // a visible effect: p has a local file to open and s is audio that would start the player
    // card.
    window().selectionMode().set(true);
    transcript->tapBubble("p");
    transcript->tapBubble("s");
    EXPECT_EQ(window().selectedIDs, (std::set<std::string>{"p", "s"}));
    // A tap on the bubble and a tap on the row flip the same tick, so one of each clears both
    // items.
    transcript->tapBubble("p");
    transcript->tapRow("s");
    EXPECT_TRUE(window().selectedIDs.empty());
    EXPECT_TRUE(files->calls.empty());
    EXPECT_FALSE(window().playingAudioID);
    // The full-text link too.
    add(text("t", std::string(50, 'x'), 2));
    // While selecting, the link ticks its message as well and leaves the reader shut.
    transcript->openFullText("t");
    EXPECT_FALSE(window().reading);
    EXPECT_TRUE(transcript->isSelected("t"));
}

TEST_F(TransferTranscriptTest, TapsActByKindAndLocalCopy) {
    // Only the PDF and the zip exist on disk. The paths of the song and the picture are set but
    // nothing is written there, so the case covers a present file, a path that leads nowhere and
    // no path at all.
    const auto pdf = file(home() + "/in/paper.PDF", "%PDF");
    const auto zip = file(home() + "/in/a.zip", "zip");
    add(fileItem("song", "SONG.MP3", home() + "/in/SONG.MP3"));
    add(fileItem("other-song", "b.m4a", std::nullopt, 1));
    add(fileItem("pdf", "paper.PDF", pdf, 2));
    add(fileItem("zip", "a.zip", zip, 3));
    add(fileItem("nowhere", "b.zip", std::nullopt, 4));
    add(image("img", {}, home() + "/in/gone.png", 5));
    int views = 0;
    // Counts redraw requests: starting the song, moving to the other one and closing the card make
    // three.
    auto watch = transcript->viewChanged().subscribe([&](const uint64_t&) { ++views; });

    transcript->tapBubble("song");
    EXPECT_EQ(window().playingAudioID, "song");
    transcript->tapBubble("other-song");  // another audio moves the card, even without a local copy
    EXPECT_EQ(window().playingAudioID, "other-song");
    // A second tap on the audio that is playing closes its card.
    transcript->tapBubble("other-song");
    EXPECT_EQ(window().playingAudioID, std::nullopt);
    EXPECT_EQ(views, 3);

    // With a preview application known, the PDF is opened in it and the window steps behind so as
    // not to cover it. The zip has no preview, so its tap reveals it in the file manager.
    files->preview = "/usr/share/applications/preview.desktop";
    transcript->tapBubble("pdf");
    EXPECT_EQ(lowered, 1);
    EXPECT_NE(std::find(host->calls.begin(), host->calls.end(), "back"), host->calls.end());
    transcript->tapBubble("zip");
    EXPECT_EQ(files->calls, (std::vector<std::string>{"open " + pdf + " with /usr/share/applications/preview.desktop",
                                                      "reveal " + zip}));
    // No path at all and a path whose file has gone get different notes.
    transcript->tapBubble("nowhere");
    run();
    EXPECT_EQ(store->status().get(), "本地没有这个文件");
    transcript->tapBubble("img");
    run();
    EXPECT_EQ(store->status().get(), "本地找不到这个文件了（被删掉或搬走了）");
    // Still the two calls from the PDF and the zip: neither failed tap got as far as the file
    // opener.
    EXPECT_EQ(files->calls.size(), 2u);
}

TEST_F(TransferTranscriptTest, MenuEntriesCallTheStoreAndTheController) {
    const auto zip = file(home() + "/in/a.zip", "zip");
    add(fileItem("zip", "a.zip", zip));
    add(text("t", "copy me", 1));
    choose("zip", "在文件管理器中显示");
    // From the menu the zip is opened, while a tap on its bubble would reveal it.
    choose("zip", "打开");
    EXPECT_EQ(files->calls, (std::vector<std::string>{"reveal " + zip, "open " + zip}));
    choose("zip", "复制路径");
    EXPECT_EQ(pasteboard->text(), zip);
    choose("t", "复制全文");
    EXPECT_EQ(pasteboard->text(), "copy me");
    choose("t", "查看全文");
    ASSERT_TRUE(window().reading);
    EXPECT_EQ(window().reading->id, "t");

    // The fake dialog answers with this path, and the text is written there as it is.
    host->saveAnswer = home() + "/saved.txt";
    choose("t", "保存到…");
    EXPECT_EQ(read(home() + "/saved.txt"), "copy me");
    choose("zip", "分享");
    EXPECT_EQ(sharedPaths, std::vector<std::string>{zip});
}

TEST_F(TransferTranscriptTest, ScrollsToTheNewestOnShowAtOnceAndOnChangesAnimated) {
    // Empty: a show scrolls nowhere.
    controller->hide();
    controller->show();
    run();
    EXPECT_TRUE(scrolls.empty());

    add(text("a", "one"));
    // The scroll is seen without run(): a change scrolls at once, whereas a show waits for the
    // queue.
    EXPECT_EQ(scrolls, std::vector<std::string>{"animated"});
    add(text("b", "two", 1));
    EXPECT_EQ(scrolls, (std::vector<std::string>{"animated", "animated"}));

    scrolls.clear();
    controller->hide();
    controller->show();
    EXPECT_TRUE(scrolls.empty());  // on the next turn of the main queue
    run();
    EXPECT_EQ(scrolls, std::vector<std::string>{"at once"});

    scrolls.clear();
    choose("b", "删除");
    // A shorter list scrolls too, to the newest item that remains.
    EXPECT_EQ(scrolls, std::vector<std::string>{"animated"});
    // Deleting the last one leaves nothing to scroll to.
    choose("a", "删除");
    EXPECT_EQ(scrolls, std::vector<std::string>{"animated"});
    // A change of source only is no change of count.
    add(text("c", "three", 2, true));
    scrolls.clear();
    // The same id replaces the item, so the count stays and the list must not jump. Still, a row
    // in the middle of the list may differ now, so the change must not be announced as
    // append-only.
    auto again = text("c", "three", 2, true);
    again.source = TransferSourceDevice::ipad;
    add(again);
    EXPECT_TRUE(scrolls.empty());
    EXPECT_FALSE(transcript->rowsChanged().get().appendOnly);
}

TEST_F(TransferTranscriptTest, ReaderMetaLengthAndClosing) {
    auto pad = text("p", "from the tablet", 0);
    auto mine = text("m", "", 1, true);
    add(pad);
    add(mine);
    EXPECT_EQ(TransferReader::metaLine(pad, "10:00"), "10:00 · 来自 iPad");
    // For a received text the ending names the source device; for one's own it is a fixed phrase.
    auto phone = pad;
    phone.source = TransferSourceDevice::phone;
    EXPECT_EQ(TransferReader::metaLine(phone, "昨天 09:00"), "昨天 09:00 · 来自 iPhone");
    EXPECT_EQ(TransferReader::metaLine(mine, "周一 08:00"), "周一 08:00 · 我在 Mac 上发的");

    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // Length counts what a reader sees as characters, not bytes: these 18 bytes are 1, the three
    // bytes on the next line are 1, and the five of the last text are 3.
    EXPECT_EQ(TransferReader::lengthLine(family), "1 字");
    EXPECT_EQ(TransferReader::lengthLine("e\xCC\x81"), "1 字");
    EXPECT_EQ(TransferReader::lengthLine(""), "0 字");
    EXPECT_EQ(TransferReader::lengthLine("ab字"), "3 字");

    EXPECT_FALSE(reader->isOpen());
    // An empty text still opens: whether the reader is open depends on there being an item, not on
    // its length.
    transcript->openFullText("m");
    ASSERT_TRUE(reader->isOpen());
    EXPECT_EQ(reader->text(), "");
    EXPECT_EQ(reader->lengthLine(), "0 字");
    EXPECT_EQ(reader->metaLine(), transcript->timeLabel(mine.at) + " · 我在 Mac 上发的");
    // A tap on the card itself must not close it; only one on the backdrop around it does.
    reader->tapCard();
    EXPECT_TRUE(reader->isOpen());
    reader->tapBackdrop();
    EXPECT_FALSE(reader->isOpen());
    transcript->openFullText("p");
    reader->close();
    EXPECT_FALSE(reader->isOpen());
}

// However the reader closes (Escape, its button, the backdrop), the composer is asked to take the
// keys: what was behind the reader was out of reach while it showed.
TEST_F(TransferTranscriptTest, ClosingTheReaderHandsTheKeysToTheComposer) {
    add(text("p", "from the tablet"));
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"Escape", [&] { EXPECT_TRUE(window().closeReader()); }},
        {"button", [&] { reader->close(); }},
        {"backdrop", [&] { reader->tapBackdrop(); }},
    };
    for (const auto& [way, close] : ways) {
        transcript->openFullText("p");
        ASSERT_TRUE(reader->isOpen()) << way;
        int asked = 0;
        // Subscribed after the reader opened, so opening can't be counted, and only a request for
        // focus adds to the number.
        auto watch = window().inputFocused().subscribe([&](const bool& focused) { asked += focused ? 1 : 0; });
        close();
        EXPECT_FALSE(reader->isOpen()) << way;
        EXPECT_EQ(asked, 1) << way;
    }
    // Nothing open: Escape goes on to hide the window, and the focus is not touched.
    int asked = 0;
    auto watch = window().inputFocused().subscribe([&](const bool& focused) { asked += focused ? 1 : 0; });
    EXPECT_FALSE(window().closeReader());
    EXPECT_EQ(asked, 0);
}

// Files and pictures are named by name, size, direction and time; a text by its text.
TEST_F(TransferTranscriptTest, AccessibleNamesSayWhatEachItemIs) {
    // The time as the labels show it, in the language of the case.
    const std::string time = "{time}";
    auto sent = fileItem("s", "plan.key", std::nullopt);
    sent.fromMe = true;
    sent.source = TransferSourceDevice::mac;
    auto received = fileItem("f", "contract.pdf", std::nullopt);
    std::get<MacTransferItem::File>(received.body).bytes = 13;
    // Neither bytes nor a path: with no file name and no size to give, the name falls back to the
    // word for a picture.
    auto unheld = image("u", {}, std::nullopt);
    unheld.fromMe = false;
    struct Case {
        LMLanguage language;
        MacTransferItem item;
        std::string name;
    };
    const std::vector<Case> cases = {
        {LMLanguage::english, received, "contract.pdf, 13 B, received " + time},
        {LMLanguage::chinese, received, "contract.pdf，13 B，" + time + " 收到"},
        {LMLanguage::english, sent, "plan.key, 2 KB, sent " + time},
        {LMLanguage::chinese, sent, "plan.key，2 KB，" + time + " 发出"},
        {LMLanguage::english, image("i", platform::Bytes(13, 1), "/in/photo.png"), "photo.png, 13 B, sent " + time},
        {LMLanguage::english, unheld, "Picture, received " + time},
        {LMLanguage::chinese, unheld, "图片，" + time + " 收到"},
        {LMLanguage::english, text("t", "hello"), "hello"},
    };
    for (const auto& c : cases) {
        ScopedLocalization scoped(executor.mainQueue(), c.language);
        std::string want = c.name;
        // Filled in only after the language was switched, so label and name speak the same one.
        // The plain text has no placeholder and is compared as it stands.
        if (const auto at = want.find(time); at != std::string::npos)
            want.replace(at, time.size(), transcript->timeLabel(base));
        EXPECT_EQ(transcript->accessibleName(c.item), want) << c.item.id;
    }
}

TEST_F(TransferTranscriptTest, TwoCopiesASecondApartEndTheConfirmationTwoSecondsAfterTheFirst) {
    add(text("p", "from the tablet"));
    transcript->openFullText("p");
    EXPECT_EQ(reader->copyButtonLabel(), "复制");
    reader->copy();
    EXPECT_EQ(pasteboard->text(), "from the tablet");
    EXPECT_EQ(reader->copyButtonLabel(), "已复制");
    // The second copy comes at 1.0. At 1.999 the confirmation still shows and at 2.001 it is gone:
    // the second copy doesn't extend it to 3.0. The last check, past 3.0, makes sure nothing left
    // over from that copy brings it back.
    executor.advance(1.0);
    reader->copy();
    executor.advance(0.999);
    EXPECT_TRUE(reader->copyFeedback());
    executor.advance(0.002);
    EXPECT_FALSE(reader->copyFeedback());
    EXPECT_EQ(reader->copyButtonLabel(), "复制");
    executor.advance(1.0);
    EXPECT_FALSE(reader->copyFeedback());
}

TEST(TransferReaderCard, StaysWithinTheMarginAndTheLargestSize) {
    // The card is at most 440 by 420 and keeps 24 on each side: 360 by 320 leaves 312 by 272. At
    // 30 the margins alone need 48, and the size stops at zero instead of turning negative.
    EXPECT_EQ(TransferReader::cardSize({1200, 900}), (platform::Size{440, 420}));
    EXPECT_EQ(TransferReader::cardSize({360, 320}), (platform::Size{312, 272}));
    EXPECT_EQ(TransferReader::cardSize({30, 30}), (platform::Size{0, 0}));
}

TEST_F(TransferTranscriptTest, TheBarsChipsFollowTheSelection) {
    using Chip = TransferSelectionBar::Chip;
    add(text("a", "one"));
    add(text("b", "two", 1));
    window().selectionMode().set(true);
    EXPECT_TRUE(bar->isShown());
    EXPECT_EQ(bar->counter(), "点消息来选中");
    // With nothing ticked only the last chip can be used, since leaving the mode needs no message.
    EXPECT_EQ(bar->chips(),
              (std::vector<Chip>{
                  {"保存", false, false}, {"分享", false, false}, {"删除", false, true}, {"完成", true, false}}));
    transcript->tapRow("b");
    transcript->tapRow("a");
    EXPECT_EQ(bar->counter(), "已选 2 条");
    EXPECT_EQ(bar->chips()[2], (Chip{"删除", true, true}));
    // Transcript order, whatever the order of ticking.
    const auto items = bar->selectedItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "a");
    // Finishing also clears the ticks, which is why the later menu choice starts again at 1 and
    // not at 3.
    bar->done();
    EXPECT_FALSE(bar->isShown());
    EXPECT_TRUE(window().selectedIDs.empty());
    choose("b", "多选");
    EXPECT_EQ(bar->counter(), "已选 1 条");
}

TEST_F(TransferTranscriptTest, SaveShareAndDeleteActOnTheTickedMessagesStillThere) {
    add(text("a", "one"));
    add(text("b", "two", 1));
    add(text("c", "three", 2));
    add(text("d", "four", 3));
    window().selectionMode().set(true);
    // An id without a message is dropped before the choice between the two dialogs, so b alone
    // gets the save panel. With b and c it is the folder prompt, and with no live id neither
    // opens.
    window().selectedIDs = {"b", "gone"};
    host->saveAnswer = home() + "/one.txt";
    bar->save();  // one left: the single save panel
    EXPECT_EQ(host->suggestedNames.size(), 1u);
    EXPECT_EQ(read(home() + "/one.txt"), "two");
    window().selectedIDs = {"b", "c", "gone"};
    host->folderAnswer = folder("many");
    bar->save();
    EXPECT_EQ(host->folderPrompts.size(), 1u);
    // Saving leaves the selection in place; deleting ends it.
    EXPECT_TRUE(bar->isShown());
    window().selectedIDs = {"gone"};
    bar->save();
    EXPECT_EQ(host->suggestedNames.size(), 1u);
    EXPECT_EQ(host->folderPrompts.size(), 1u);

    window().selectedIDs = {"a", "c", "d"};
    int publishes = 0;
    // Three deletions must reach the subscribers as one change, or the transcript would be rebuilt
    // and scrolled three times.
    auto watch = store->items().subscribe([&](const std::vector<MacTransferItem>&) { ++publishes; });
    bar->remove();
    run();
    EXPECT_EQ(publishes, 1);
    EXPECT_EQ(ids(), std::vector<std::string>{"b"});
    EXPECT_EQ(store->status().get(), "已删除 3 条记录");
    EXPECT_FALSE(window().selectionMode().get());
    EXPECT_TRUE(window().selectedIDs.empty());
}

}  // namespace
