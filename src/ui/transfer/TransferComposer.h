#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "l10n/LMText.h"
#include "platform/Base64.h"
#include "platform/Observable.h"

class MacTransferWindow;
class MacTransferStore;

// The lower part of the transfer window: the text for the tablet, the files staged for it, and
// the one send that hands both to the store. Files reach the tray from the attach dialog, the
// paste button, drops on the window and paths that land in the text; none of them is read
// here: the store stages the path and reads the file only when it is sent. Main queue only.
class TransferComposer {
public:
    static constexpr const char* pasteHelp = LMShown("粘贴到待发送（文件 / 图片；纯文字会填进输入框）");
    static constexpr const char* attachHelp = LMShown("选择文件加入待发送");
    static constexpr const char* placeholder = LMShown("发文字给 iPad…");
    static constexpr const char* sendLabel = LMShown("发送");
    // What a screen reader calls the field (its placeholder is not read out), the two symbol
    // buttons, the tray and a tile's remove button.
    static constexpr const char* fieldName = LMShown("发文字给 iPad");
    static constexpr const char* pasteName = LMShown("粘贴");
    static constexpr const char* attachName = LMShown("添加文件");
    static constexpr const char* removeName = LMShown("移除「%@」");
    static constexpr const char* trayName = LMShown("待发送的文件");
    static constexpr const char* pickerPrompt = LMShown("发送");
    static constexpr const char* pickerMessage = LMShown("选择要发给 iPad 的文件");
    static constexpr int maxFieldLines = 4;

    // Shows the file chooser and answers with the chosen paths, in the dialog's order; nothing
    // when it was cancelled.
    using ChooseFiles = std::function<void(const std::string& prompt, const std::string& message,
                                           std::function<void(std::vector<std::string>)> done)>;

    // One dragged thing, as the drop delivered it.
    struct DroppedItem {
        enum class Kind { file, png, other };
        Kind kind = Kind::other;
        std::string path;     // file: a local path, escapes decoded
        platform::Bytes png;  // png: the image's bytes
        static DroppedItem file(std::string path) { return {Kind::file, std::move(path), {}}; }
        static DroppedItem image(platform::Bytes png) { return {Kind::png, {}, std::move(png)}; }
    };

    TransferComposer(MacTransferWindow& window, ChooseFiles chooseFiles);
    ~TransferComposer();
    TransferComposer(const TransferComposer&) = delete;
    TransferComposer& operator=(const TransferComposer&) = delete;

    // The text in the field; mirrors the window's `draft`.
    platform::Observable<std::string>& draft() { return draft_; }
    // The field's text changed (typed, pasted, dropped into it): paths in it move to the tray.
    void setDraft(std::string text);
    void absorbDroppedPaths();

    bool canSend() const;
    // The send button and Return.
    void send();
    // The paste button: files or an image to the tray, else the text into the field.
    void paste();
    // The attach button.
    void pickFiles();
    // A drop on the zone or anywhere on the window; always taken.
    bool handleDrop(std::vector<DroppedItem> items);
    // A drag hovers over the zone, or left it.
    void setDropTargeted(bool targeted);

    // The drop zone's texts for the current state.
    std::string zoneTitle() const;
    std::string zoneHint() const;

    // One line of the draft as an existing regular file: the path, or nothing.
    static std::optional<std::string> existingFileURL(std::string_view line);

    // For tests and the widgets.
    MacTransferWindow& window() { return window_; }

private:
    void writeDroppedImage(platform::Bytes png);

    MacTransferWindow& window_;
    ChooseFiles chooseFiles_;
    platform::Observable<std::string> draft_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
