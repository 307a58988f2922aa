#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/Base64.h"
#include "transfer/TransferKind.h"
#include "transfer/wire/TransferSourceDevice.h"

// The bytes of a received or sent picture kept for display, shared by every copy of the item
// lists that hold it (the published list, the window's, the history snapshot). All previews of
// the process together hold at most `budgetBytes`: past it the oldest give their bytes up, and
// whoever shows that picture again reads it from its file. Any thread.
class TransferPreview {
public:
    static constexpr size_t budgetBytes = size_t{256} << 20;

    TransferPreview() = default;
    // Implicit: an image is made from its bytes.
    TransferPreview(platform::Bytes bytes);  // NOLINT(google-explicit-constructor)

    // The bytes while they are held; null when there were none or they were given up.
    std::shared_ptr<const platform::Bytes> bytes() const;
    // The bytes' size when made, also once they are given up.
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The same preview, or two held ones with equal bytes.
    bool operator==(const TransferPreview& other) const;

    // Bytes all previews hold now.
    static size_t heldBytes();

    struct Slot;  // the budget's record of one preview

private:
    std::shared_ptr<Slot> slot_;
    size_t size_ = 0;
};

// One entry of the transfer transcript: a text, an image or a file, sent or received.
struct MacTransferItem {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    // The bytes kept for display (none for an image too large to hold) and the file that holds it.
    struct Image {
        TransferPreview preview;
        std::optional<std::string> url;  // a local path
        bool operator==(const Image&) const = default;
    };
    struct File {
        std::string name;
        std::optional<std::string> url;  // a local path
        int64_t bytes = 0;
        bool operator==(const File&) const = default;
    };
    using Body = std::variant<Text, Image, File>;

    std::string id;  // the transfer id of the packets that carried it
    Body body;
    bool fromMe = false;
    double at = 0;  // seconds since 1970; the transcript is ordered by it
    // The only field that changes after creation: a device source replaces `mac`.
    TransferSourceDevice source = TransferSourceDevice::mac;
    // A received file or image whose write to the inbox failed: it is in the transcript, with
    // no file.
    bool failed = false;
    // A text whose `text` holds only its start (a long one restored from the history): the file
    // beside the history that keeps it whole.
    std::optional<std::string> textFile{};
    // When a received file ended (`at` is when its first message came): whether it is new to
    // the user counts from then. Not kept in the history.
    std::optional<double> arrivedAt{};

    bool isImage() const { return std::holds_alternative<Image>(body); }
    std::optional<std::string> text() const;
    std::optional<std::string> fileURL() const;
    TransferKind kind() const;
    // What stands for an image or file in a history sync; nothing for a text.
    std::optional<std::string> syncPlaceholder() const;
    // More than 40 characters or a line feed: the window folds it behind a reader.
    static bool isLongText(std::string_view text);

    bool operator==(const MacTransferItem&) const = default;
};

// One file waiting in the staging tray.
struct MacStagedAttachment {
    std::string id;   // a fresh UUID per staging
    std::string url;  // a local path
    std::string name;
    std::string mime;  // sniffed from the first 12 bytes
    int64_t bytes = 0;

    TransferKind kind() const { return TransferKinds::of(mime, name); }
    bool operator==(const MacStagedAttachment&) const = default;
};
