/*
 * Drives the composer of a shown transfer window through its draft, paste, file chooser and drops,
 * and checks what lands in the store's tray and status line. The fixture puts a real store and
 * controller on a virtual executor, so most results are read after run() has emptied the queues.
 * Files are real ones under a temporary home, since the composer and the store look at the disk.
 * Text that names a file leaves the draft for the tray, other text stays, and nothing is sent
 * until send() is called. The link flag `primary` decides whether paste, picking, drops and
 * sending do anything.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"
#include "support/ScopedLocalization.h"
#include "ui/transfer/TransferComposer.h"
#include "ui/transfer/TransferFakes.h"

namespace {

using namespace transfer_test;
using Item = TransferComposer::DroppedItem;

// Handed over as image data and expected back from the disk byte for byte; there are only these 16
// bytes, with no picture behind them.
const platform::Bytes kPNG{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 'I', 'H', 'D', 'R'};

// The composer of a shown window, its file chooser a record.
class TransferComposerTest : public ControllerFixture {
protected:
    // The link is up and the window shown before the composer is made, because the composer is
    // built on the controller's window. The chooser answers within the call with whatever `chosen`
    // holds, and an empty list stands for a cancelled dialog.
    TransferComposerTest() {
        primary = true;
        controller->show();
        run();
        composer = std::make_unique<TransferComposer>(*controller->window(),
                                                      [this](const std::string& prompt, const std::string& message,
                                                             std::function<void(std::vector<std::string>)> done) {
                                                          prompts.push_back(prompt + "|" + message);
                                                          done(chosen);
                                                      });
    }
    // The composer works on the controller's window, so it must go before the base destructor
    // releases the controller.
    ~TransferComposerTest() override { composer.reset(); }

    MacTransferWindow& window() { return *controller->window(); }
    // Keeps the tray's order, which the drop and draft tests compare as well as the names.
    std::vector<std::string> stagedNames() {
        std::vector<std::string> names;
        for (const auto& s : store->staged().get()) names.push_back(s.name);
        return names;
    }
    // Writes one byte and then moves the end of the file to 2^30 + 1 bytes, one past 1 GiB, so
    // that no gigabyte has to be written. The store refuses a file of this size.
    std::string big(const std::string& path) {
        platform::files::createDirectories(platform::files::parentPath(path));
        EXPECT_EQ(::truncate(file(path, "x").c_str(), (1ll << 30) + 1), 0);
        return path;
    }

    std::unique_ptr<TransferComposer> composer;
    std::vector<std::string> prompts;
    std::vector<std::string> chosen;
};

TEST_F(TransferComposerTest, ALineNamesAFileOnlyWhenItIsAnExistingRegularFile) {
    file(home() + "/a.txt", "a");
    file(home() + "/with space.txt", "b");
    folder("box");
    const std::string a = home() + "/a.txt";
    // Spaces and tabs around a line are trimmed, but a newline or carriage return is not and
    // spoils the match. The scheme may be in capitals and the host may be empty or localhost. The
    // rows with a foreign host or a bare space point at files that exist, so it is the form of the
    // line that is refused there. A relative name gives nothing, and neither does a folder.
    const struct {
        std::string line;
        std::optional<std::string> path;
    } cases[] = {
        {"  ~/a.txt\t", a},
        {"~/a.txt", a},
        {"~", std::nullopt},  // the home folder itself
        {"~root", std::nullopt},
        {"~no-such-user-here/a.txt", std::nullopt},
        {a, a},
        {"FILE://" + home() + "/with%20space.txt", home() + "/with space.txt"},
        {"file://localhost" + a, a},
        {"file://elsewhere" + a, std::nullopt},
        {"file://" + home() + "/with space.txt", std::nullopt},  // no URL: a bare space
        {"file://" + home() + "/bad%zz", std::nullopt},
        {"file://" + home() + "/cut%2", std::nullopt},
        {home() + "/box", std::nullopt},
        {home() + "/missing.txt", std::nullopt},
        {"a.txt", std::nullopt},
        {"./a.txt", std::nullopt},
        {a + "\n", std::nullopt},
        {a + "\r", std::nullopt},
        {" \t ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TransferComposer::existingFileURL(c.line), c.path) << c.line;
}

TEST_F(TransferComposerTest, PathLinesInTheDraftMoveToTheTray) {
    file(home() + "/a.txt", "a");
    // The line is taken out together with its line break, so the text left starts at "see this".
    // The window's draft and the composer's observable must both follow.
    composer->setDraft("~/a.txt\nsee this");
    run();
    EXPECT_EQ(stagedNames(), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(window().draft, "see this");
    EXPECT_EQ(composer->draft().get(), "see this");
    EXPECT_EQ(store->status().get(), "已放进待发送，点「发送」");
}

TEST_F(TransferComposerTest, OneRefusedPathLeavesWithTheAcceptedOne) {
    file(home() + "/ok.txt", "ok");
    // The large file stands first in the draft, so its refusal is noted before the other file is
    // accepted.
    const auto large = big(home() + "/large.bin");
    int notes = 0;
    auto watch = store->status().subscribe([&](const std::string&) { ++notes; });
    composer->setDraft(large + "\n" + home() + "/ok.txt");
    run();
    EXPECT_EQ(stagedNames(), (std::vector<std::string>{"ok.txt"}));
    // One accepted path is enough for both path lines to leave the draft, the refused one
    // included.
    EXPECT_EQ(window().draft, "");
    EXPECT_EQ(store->status().get(), "已放进待发送，点「发送」") << "replaces the refusal at once";
    EXPECT_EQ(notes, 2);
}

TEST_F(TransferComposerTest, BothRefusedLeaveTheDraftAlone) {
    const auto one = big(home() + "/one.bin");
    const auto two = big(home() + "/two.bin");
    // With nothing accepted, the draft stays as typed so that no text is lost, and the refusal
    // remains in the status line.
    const std::string draft = one + "\n" + two;
    composer->setDraft(draft);
    run();
    EXPECT_TRUE(store->staged().get().empty());
    EXPECT_EQ(window().draft, draft);
    EXPECT_NE(store->status().get().find("超过上限"), std::string::npos);
}

TEST_F(TransferComposerTest, SeveralPathsGiveTheCountAndADraftWithoutSlashIsNeverLookedAt) {
    file(home() + "/x.txt", "x");
    file(home() + "/y.txt", "y");
    // The indent before the first path and the blank last line go with the paths, leaving an empty
    // draft and not stray whitespace.
    composer->setDraft("  " + home() + "/x.txt\n" + home() + "/y.txt\n  ");
    run();
    EXPECT_EQ(stagedNames(), (std::vector<std::string>{"x.txt", "y.txt"}));
    EXPECT_EQ(window().draft, "");
    EXPECT_EQ(store->status().get(), "2 个文件已放进待发送");

    // A file named like the draft, in the working folder, is not looked for.
    store->note("");
    run();
    // The status was cleared just before, so an empty status afterwards shows that the plain name
    // caused neither staging nor a refusal.
    composer->setDraft("x.txt");
    run();
    EXPECT_EQ(window().draft, "x.txt");
    EXPECT_EQ(store->staged().get().size(), 2u);
    EXPECT_EQ(store->status().get(), "");
}

TEST_F(TransferComposerTest, CanSendNeedsThePrimaryLinkAndSomethingToSend) {
    file(home() + "/a.txt", "a");
    // The last two rows have both text and a staged file and still cannot send, so the primary
    // link alone decides them. A draft of whitespace counts as empty, yet a staged file is enough
    // without text.
    const struct {
        const char* name;
        bool primaryLinked;
        bool secondLinked;
        const char* draft;
        bool staged;
        bool canSend;
    } cases[] = {
        {"empty", true, false, "", false, false},
        {"spaces only", true, false, " \n\t ", false, false},
        {"text", true, false, " hi ", false, true},
        {"one staged", true, false, "  ", true, true},
        {"connecting or failed", false, false, "hi", true, false},
        {"second slot only", false, true, "hi", true, false},
    };
    for (const auto& c : cases) {
        primary = c.primaryLinked;
        secondary = c.secondLinked;
        // The rows share one store, so a file staged by an earlier row has to go first.
        store->clearStaged();
        if (c.staged) ASSERT_TRUE(store->stageFile(home() + "/a.txt"));
        composer->setDraft(c.draft);
        // Read without run(): the answer must follow the link, the tray and the draft as they
        // stand at the call.
        EXPECT_EQ(composer->canSend(), c.canSend) << c.name;
    }
}

TEST_F(TransferComposerTest, SendEmptiesTheDraftAndTheTrayAtOnce) {
    file(home() + "/a.txt", "a");
    ASSERT_TRUE(store->stageFile(home() + "/a.txt"));
    composer->setDraft("  hello\n");
    run();
    // Set beforehand so that the check after the send can tell focus left alone from focus never
    // given.
    window().inputFocused().set(true);
    composer->send();
    run();
    EXPECT_EQ(window().draft, "");
    EXPECT_EQ(composer->draft().get(), "");
    EXPECT_TRUE(store->staged().get().empty());
    EXPECT_TRUE(window().inputFocused().get()) << "focus is left as it was";

    // Nothing to send: nothing happens.
    store->note("");
    run();
    // The draft and the tray are both empty by now, so this send must not even write a note.
    composer->send();
    run();
    EXPECT_EQ(store->status().get(), "");
}

TEST_F(TransferComposerTest, PasteStagesFilesOrAppendsTheTextAndFocuses) {
    file(home() + "/p.txt", "p");
    pasteboard->setFiles({home() + "/p.txt"});
    composer->paste();
    run();
    EXPECT_EQ(stagedNames(), (std::vector<std::string>{"p.txt"}));
    EXPECT_EQ(store->status().get(), "已加入 1 个待发送文件，点发送才算真的发");

    // The copied files are cleared before text is set, so the next paste takes the text path.
    pasteboard->clear();
    pasteboard->setText(" world");
    composer->setDraft("hello");
    run();
    // Focus is taken away first, because a text paste has to bring it back. The text is added to
    // the end as it is: "hello" and " world" keep the single space.
    window().inputFocused().set(false);
    composer->paste();
    run();
    EXPECT_EQ(window().draft, "hello world");
    EXPECT_EQ(composer->draft().get(), "hello world");
    EXPECT_TRUE(window().inputFocused().get());

    primary = false;
    pasteboard->setText("more");
    composer->paste();
    run();
    EXPECT_EQ(window().draft, "hello world") << "not connected: nothing";
}

TEST_F(TransferComposerTest, PickFilesStagesTheChosenAndCountsThem) {
    file(home() + "/1.txt", "1");
    file(home() + "/2.txt", "2");
    // The empty file is refused without stopping the others, and the note counts the two that were
    // staged, not the three chosen.
    chosen = {home() + "/1.txt", home() + "/empty.txt", home() + "/2.txt"};
    file(home() + "/empty.txt", "");
    composer->pickFiles();
    run();
    ASSERT_EQ(prompts, (std::vector<std::string>{"发送|选择要发给 iPad 的文件"}));
    EXPECT_EQ(stagedNames(), (std::vector<std::string>{"1.txt", "2.txt"}));
    EXPECT_EQ(store->status().get(), "已加入 2 个待发送文件，点发送才算真的发");

    store->note("");
    run();
    // A cancelled dialog still records its prompt, which makes two. The pick without a link below
    // must leave the count there.
    chosen.clear();
    composer->pickFiles();
    run();
    EXPECT_EQ(store->status().get(), "") << "cancelled";
    EXPECT_EQ(store->staged().get().size(), 2u);

    primary = false;
    composer->pickFiles();
    run();
    EXPECT_EQ(prompts.size(), 2u) << "not connected: no dialog";
}

TEST_F(TransferComposerTest, DropsStageFilesInOrderAndPNGDataAsAPrivateFile) {
    for (const char* name : {"c.txt", "a.txt", "b.txt"}) file(home() + "/" + name, name);
    primary = false;
    // handleDrop returns true even when the drop is not used, so the return value says nothing
    // about staging.
    EXPECT_TRUE(composer->handleDrop({Item::file(home() + "/a.txt")}));
    run();
    EXPECT_TRUE(store->staged().get().empty()) << "not connected: taken, nothing staged";

    primary = true;
    // The names are out of alphabetical order on purpose: the tray must keep the order of the
    // drop.
    EXPECT_TRUE(composer->handleDrop(
        {Item::file(home() + "/c.txt"), Item::file(home() + "/a.txt"), Item::file(home() + "/b.txt")}));
    EXPECT_TRUE(store->staged().get().empty()) << "staged when the data has arrived";
    run();
    EXPECT_EQ(stagedNames(), (std::vector<std::string>{"c.txt", "a.txt", "b.txt"}));

    store->clearStaged();
    Item jpeg;
    jpeg.kind = Item::Kind::other;
    EXPECT_TRUE(composer->handleDrop({jpeg}));
    run();
    EXPECT_TRUE(store->staged().get().empty()) << "JPEG data alone is ignored";

    EXPECT_TRUE(composer->handleDrop({Item::image(kPNG)}));
    run();
    ASSERT_EQ(store->staged().get().size(), 1u);
    const auto staged = store->staged().get().front();
    EXPECT_EQ(staged.name.rfind("拖入图片-", 0), 0u) << staged.name;
    // size() counts bytes and the prefix is not ASCII, so the prefix is measured by its own size()
    // and not by its characters.
    EXPECT_EQ(staged.name.size(), std::string("拖入图片-").size() + 36 + 4);
    EXPECT_EQ(platform::files::parentPath(staged.url), home() + "/tmp");
    EXPECT_EQ(staged.mime, "image/png");
    struct stat st {};
    ASSERT_EQ(::stat(staged.url.c_str(), &st), 0);
    // The mask removes the file type bits. What remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read(staged.url), std::string(kPNG.begin(), kPNG.end()));
}

TEST_F(TransferComposerTest, AnImageThatCannotBeWrittenSaysWhy) {
    // The temporary folder went away under us.
    ASSERT_EQ(::rmdir((home() + "/tmp").c_str()), 0);
    EXPECT_TRUE(composer->handleDrop({Item::image(kPNG)}));
    run();
    EXPECT_TRUE(store->staged().get().empty());
    EXPECT_EQ(store->status().get(), "拖入的图片写临时文件失败：No such file or directory");
}

TEST_F(TransferComposerTest, TheZoneTellsWhatADropWouldDo) {
    EXPECT_EQ(composer->zoneTitle(), "把文件拖到这里");
    EXPECT_EQ(composer->zoneHint(), "也可以点左边的回形针选");
    // A hovering drag changes the title and the window's flag. The hint depends on the tray
    // instead and shows the count once something is staged.
    composer->setDropTargeted(true);
    EXPECT_TRUE(window().fileDropTargeted);
    EXPECT_EQ(composer->zoneTitle(), "松手就放进待发送");
    file(home() + "/a.txt", "a");
    file(home() + "/b.txt", "b");
    store->stageFile(home() + "/a.txt");
    store->stageFile(home() + "/b.txt");
    EXPECT_EQ(composer->zoneHint(), "2 个待发送");
}

}  // namespace

// The staging note is one template per language, picked or pasted.
TEST_F(TransferComposerTest, TheStagingNoteSpeaksTheChosenLanguage) {
    // The same file is offered by a pick and by a paste in both languages without emptying the
    // tray, and the note says one file each time.
    for (const auto& [language, expected] :
         {std::pair{LMLanguage::chinese, std::string("已加入 1 个待发送文件，点发送才算真的发")},
          std::pair{LMLanguage::english,
                    std::string("1 file added to the queue; it is sent only when you click Send")}}) {
        // Made anew on each pass, so the language ends with the loop body and does not reach the
        // next pass or test.
        ScopedLocalization localization(executor.mainQueue(), language);
        file(home() + "/1.txt", "1");
        chosen = {home() + "/1.txt"};
        composer->pickFiles();
        run();
        EXPECT_EQ(store->status().get(), expected);
        // The dialog's button and title too.
        EXPECT_EQ(prompts.back(), language == LMLanguage::english ? "Send|Choose Files to Send to the iPad"
                                                                  : "发送|选择要发给 iPad 的文件");
        store->note("");
        // The note was cleared after the pick, so the same text showing again can only come from
        // the paste.
        pasteboard->setFiles({home() + "/1.txt"});
        composer->paste();
        run();
        EXPECT_EQ(store->status().get(), expected) << "pasted";
        store->note("");
        run();
    }
}
