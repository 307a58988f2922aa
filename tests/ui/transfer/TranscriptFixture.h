/*
 * Sets up a shown transfer window for transcript tests and records what the code under test asks
 * for: file actions, scrolls and lowering the window. The order of construction matters: store,
 * controller, shown window, then the transcript on that window, and last the reader and selection
 * bar on the transcript. Tests add items, pick menu entries by title and read the recordings back.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Workspace.h"
#include "platform/sim/ScriptedImageDecoder.h"
#include "ui/transfer/TransferFakes.h"
#include "ui/transfer/TransferReader.h"
#include "ui/transfer/TransferSelectionBar.h"
#include "ui/transfer/TransferThumbnailCache.h"
#include "ui/transfer/TransferTranscript.h"

namespace transfer_test {

// What the store asked of the desktop: files revealed and opened.
class RecordingFiles final : public platform::WorkspaceFiles {
public:
    void revealFile(const std::string& path) override { calls.push_back("reveal " + path); }
    void openFile(const std::string& path) override { calls.push_back("open " + path); }
    // Gives the same answer for any path: nothing until a test sets preview.
    std::optional<std::string> applicationFor(const std::string&) override { return preview; }
    void openFile(const std::string& path, const std::string& application,
                  std::function<void(std::optional<std::string>)> completion) override {
        // The completion runs before this call returns. It must be set, as an empty std::function
        // throws when called.
        calls.push_back("open " + path + " with " + application);
        completion(std::nullopt);
    }
    std::vector<std::string> calls;
    std::optional<std::string> preview;
};

// The shown window over a store whose file actions are recorded, with its transcript, reader
// and selection bar models and a thumbnail cache on a scripted decoder.
class TranscriptFixture : public ControllerFixture {
protected:
    TranscriptFixture() {
        // The base fixture has already built both; the controller goes before the store.
        controller.reset();
        store.reset();
        MacTransferStore::Environment env{clock, executor, settings, random,
                                          std::make_shared<MacTransferWindowState>()};
        env.pasteboard = pasteboard;
        env.files = files;
        // The store is made before the controller, so the member is looked up at call time: a null
        // controller is skipped, yet the call still counts in lowered.
        env.lowerBehind = [this] {
            ++lowered;
            if (controller) controller->lowerBehind();
        };
        env.inboxDirectory = home() + "/Downloads/Corvix";
        env.temporaryDirectory = home() + "/tmp";
        store = MacTransferStore::make(std::move(env));
        makeController();
        controller->show();
        run();
        transcript = std::make_unique<TransferTranscript>(*controller->window());
        transcript->setThumbnails(thumbnails);
        transcript->scrollToLatest = [this](bool animated) { scrolls.push_back(animated ? "animated" : "at once"); };
        reader = std::make_unique<TransferReader>(*transcript);
        bar = std::make_unique<TransferSelectionBar>(*transcript);
    }
    ~TranscriptFixture() override {
        // Bar and reader were built on the transcript, so they go first; the transcript then goes
        // while the controller still exists.
        bar.reset();
        reader.reset();
        transcript.reset();
    }

    MacTransferWindow& window() { return *controller->window(); }
    // Items at `at` seconds after a fixed moment, in the store.
    MacTransferItem text(std::string id, std::string body, double at = 0, bool fromMe = false) {
        // With at = 60 the item is dated 59 minutes before the clock's reading at set-up. The
        // device always agrees with fromMe.
        return {std::move(id), MacTransferItem::Text{std::move(body)}, fromMe, base + at,
                fromMe ? TransferSourceDevice::mac : TransferSourceDevice::ipad};
    }
    MacTransferItem fileItem(std::string id, std::string name, std::optional<std::string> url, double at = 0) {
        return {std::move(id), MacTransferItem::File{std::move(name), std::move(url), 2048}, false, base + at,
                TransferSourceDevice::ipad};
    }
    MacTransferItem image(std::string id, platform::Bytes preview, std::optional<std::string> url, double at = 0) {
        return {std::move(id), MacTransferItem::Image{std::move(preview), std::move(url)}, true, base + at,
                TransferSourceDevice::mac};
    }
    void add(const MacTransferItem& item) {
        store->append(item);
        run();
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& item : store->items().get()) out.push_back(item.id);
        return out;
    }
    // Folds the role into the text so that one comparison covers both: a destructive Delete
    // becomes !Delete, and a divider becomes a dash whatever its title.
    static std::vector<std::string> titles(const std::vector<TransferTranscript::MenuEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) {
            out.push_back(e.role == TransferTranscript::MenuEntry::Role::divider       ? "—"
                          : e.role == TransferTranscript::MenuEntry::Role::destructive ? "!" + e.title
                                                                                       : e.title);
        }
        return out;
    }
    // Takes the first entry with this plain title, without the ! that titles() adds, and passes
    // over one that has no action. Finding none fails the test but does not stop it.
    void choose(const std::string& id, const std::string& title) {
        for (auto& entry : transcript->menu(id)) {
            if (entry.title == title && entry.action) {
                entry.action();
                run();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << title << " for " << id;
    }

    double base = clock.wallTime() - 3600;
    // These initialisers run before the constructor body, which uses files and thumbnails. The
    // decoder must stay declared above thumbnails, whose initialiser reads it.
    std::shared_ptr<RecordingFiles> files = std::make_shared<RecordingFiles>();
    std::shared_ptr<platform::ScriptedImageDecoder> decoder = std::make_shared<platform::ScriptedImageDecoder>();
    std::shared_ptr<TransferThumbnailCache> thumbnails = TransferThumbnailCache::make({&executor, decoder});
    std::unique_ptr<TransferTranscript> transcript;
    std::unique_ptr<TransferReader> reader;
    std::unique_ptr<TransferSelectionBar> bar;
    std::vector<std::string> scrolls;
    int lowered = 0;
};

}  // namespace transfer_test
