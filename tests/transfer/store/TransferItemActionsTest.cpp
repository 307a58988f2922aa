/*
 * Checks what the store does when asked to reveal, open or copy a single item. The fixture builds
 * a store whose desktop calls go to a recorder, so a test calls an action, runs the queues and
 * compares the status note, the recorded calls and the pasteboard. The items are built by hand and
 * passed straight to the actions; none is added to the transcript first.
 */
#include <gtest/gtest.h>

#include "transfer/store/StoreFixture.h"

namespace {

using Item = MacTransferItem;

// The desktop as the store sees it, recording what it was asked.
struct RecordingFiles final : platform::WorkspaceFiles {
    std::vector<std::string> revealed, opened, openedWith;
    std::optional<std::string> preview;
    std::optional<std::string> previewError;
    void revealFile(const std::string& path) override { revealed.push_back(path); }
    void openFile(const std::string& path) override { opened.push_back(path); }
    // `preview` starts empty, so the preview application counts as not installed until a test sets
    // a path.
    std::optional<std::string> applicationFor(const std::string& bundleID) override {
        return bundleID == "com.apple.Preview" ? preview : std::nullopt;
    }
    // The call is recorded before the completion runs, and the completion runs at once. A launch
    // that reports `previewError` therefore still appears in `openedWith`; nullopt reports
    // success.
    void openFile(const std::string& path, const std::string& application,
                  std::function<void(std::optional<std::string>)> completion) override {
        openedWith.push_back(application + " " + path);
        completion(previewError);
    }
};

class ItemActions : public StoreFixture {
protected:
    ItemActions() {
        MacTransferStore::Environment env{clock, executor, settings, random,
                                          std::make_shared<MacTransferWindowState>()};
        env.pasteboard = pasteboard;
        env.images = images;
        env.inboxDirectory = inbox;
        env.files = files;
        // The callback captures the fixture, so the store may not call it after the fixture is
        // gone.
        env.lowerBehind = [this] { ++lowered; };
        store = MacTransferStore::make(std::move(env));
    }
    // Runs the queued work before reading, so the note belongs to the action just called.
    std::string noted() {
        run();
        return store->status().get();
    }
    static Item file(const std::string& name, std::optional<std::string> url) {
        return Item{"F", Item::File{name, std::move(url), 3}, false, 1, TransferSourceDevice::ipad};
    }
    // Empty bytes with a path stand for an image restored from the history, whose content has to
    // come from its file.
    static Item image(platform::Bytes bytes, std::optional<std::string> url) {
        return Item{"I", Item::Image{std::move(bytes), std::move(url)}, false, 1, TransferSourceDevice::ipad};
    }

    std::shared_ptr<RecordingFiles> files = std::make_shared<RecordingFiles>();
    int lowered = 0;
};

// Just the leading bytes of each format, enough to tell the two apart by content but no complete
// pictures.
const platform::Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D};
const platform::Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'};

TEST_F(ItemActions, RevealAndOpenNeedAFileThatIsStillThere) {
    const Item text{"T", Item::Text{"hi"}, false, 1, TransferSourceDevice::ipad};
    store->revealInFinder(text);
    EXPECT_EQ(noted(), "这条内容没有本地文件");
    store->openWithDefaultApp(text);
    EXPECT_EQ(noted(), "本地没有这个文件");
    store->openWithDefaultApp(file("a.bin", std::nullopt));
    EXPECT_EQ(noted(), "本地没有这个文件");
    // This path is never created, unlike the nullopt above, and the store answers the two cases
    // with different notes.
    const auto gone = file("gone.bin", log.home() / "gone.bin");
    store->revealInFinder(gone);
    EXPECT_EQ(noted(), "本地找不到这个文件了（被删掉或搬走了）");
    store->openWithDefaultApp(gone);
    EXPECT_EQ(noted(), "本地找不到这个文件了（被删掉或搬走了）");
    EXPECT_EQ(lowered, 0);
    EXPECT_TRUE(files->revealed.empty());
    EXPECT_TRUE(files->opened.empty());

    const auto path = makeFile("there.bin", 3);
    store->revealInFinder(file("there.bin", path));
    // There is no `run()` before this check: the desktop has to be called before `revealInFinder`
    // returns.
    EXPECT_EQ(files->revealed, (std::vector<std::string>{path}));
    store->openWithDefaultApp(file("there.bin", path));
    EXPECT_EQ(files->opened, (std::vector<std::string>{path}));
    // One reveal and one open give a count of 1: opening lowers the window, revealing leaves it
    // alone.
    EXPECT_EQ(lowered, 1);
}

TEST_F(ItemActions, PDFFilesGoToThePreviewApplicationWhenThereIsOne) {
    // The upper-case extension checks that PDFs are recognised whatever the case of their name.
    const auto pdf = makeFile("X.PDF", 3);
    store->openWithDefaultApp(file("X.PDF", pdf));
    EXPECT_EQ(noted(), "没找到系统「预览」，改用默认程序打开");
    EXPECT_EQ(files->opened, (std::vector<std::string>{pdf}));

    // Drops the first open's record, so the empty check below speaks for the next call alone.
    files->opened.clear();
    files->preview = "/usr/share/applications/preview.desktop";
    store->openWithDefaultApp(file("X.PDF", pdf));
    EXPECT_EQ(files->openedWith, (std::vector<std::string>{"/usr/share/applications/preview.desktop " + pdf}));
    EXPECT_TRUE(files->opened.empty());

    files->previewError = "no such app";
    store->openWithDefaultApp(file("X.PDF", pdf));
    EXPECT_EQ(noted(), "预览打开失败：no such app");

    // An image is never a PDF, whatever its name.
    files->openedWith.clear();
    store->openWithDefaultApp(image({}, pdf));
    EXPECT_TRUE(files->openedWith.empty());
    EXPECT_EQ(files->opened, (std::vector<std::string>{pdf}));
    // Four opens in this test, four lowerings: the fallback, the preview, the preview that
    // reported an error, and the image.
    EXPECT_EQ(lowered, 4);
}

TEST_F(ItemActions, CopyPutsTheTextTheImageOrThePath) {
    const platform::Bytes converted{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 'c'};
    // The converter's answer ends in 'c', so a converted picture can't be mistaken for the `png`
    // bytes passed through unchanged.
    images->setAnswer(converted);
    const auto jpegFile = makeFile("photo.jpg", 0);
    ASSERT_TRUE(platform::files::atomicWrite(jpegFile, std::string(jpeg.begin(), jpeg.end())));
    const auto pngFile = makeFile("shot.png", 0);
    ASSERT_TRUE(platform::files::atomicWrite(pngFile, std::string(png.begin(), png.end())));
    const auto docFile = makeFile("doc.txt", 3);

    struct Case {
        const char* name;
        Item item;
        // nullopt means the pasteboard must no longer hold that type. The last row expects it for
        // both, so even an item with nothing to copy clears what was there.
        std::optional<std::string> text;
        std::optional<platform::Bytes> png;
        std::string note;
    };
    const std::vector<Case> cases = {
        {"text", Item{"T", Item::Text{"你好"}, false, 1, TransferSourceDevice::ipad}, "你好", std::nullopt,
         "已复制文字"},
        {"PNG bytes unchanged", image(png, std::nullopt), std::nullopt, png, "已复制图片"},
        {"JPEG bytes converted", image(jpeg, std::nullopt), std::nullopt, converted, "已复制图片"},
        {"restored PNG from its file", image({}, pngFile), std::nullopt, png, "已复制图片"},
        {"restored JPEG from its file", image({}, jpegFile), std::nullopt, converted, "已复制图片"},
        {"restored image whose file is gone", image({}, log.home() / "gone.png"), std::nullopt, std::nullopt,
         "这个图片已经不在本地了"},
        {"a file's path", file("doc.txt", docFile), docFile, std::nullopt, "已复制文件路径"},
        {"a file without a path", file("doc.txt", std::nullopt), std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Seeds both types, so content left over from before the copy would show up in the
        // comparison.
        pasteboard->setText("before");
        pasteboard->setData("image/png", {1});
        // Clears the previous row's note. The last row expects an empty one and would otherwise
        // see the note of the row before it.
        store->note("");
        run();
        store->copyToPasteboard(c.item);
        EXPECT_EQ(noted(), c.note) << c.name;
        EXPECT_EQ(pasteboard->text(), c.text) << c.name;
        EXPECT_EQ(pasteboard->data("image/png"), c.png) << c.name;
    }
}

}  // namespace
