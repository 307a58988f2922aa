#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/Base64.h"
#include "transfer/TransferKind.h"
#include "transfer/TransferSourceDevice.h"

// One entry of the transfer transcript: a text, an image or a file, sent or received.
struct MacTransferItem {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    // The bytes kept for display (none for an image too large to hold) and the file that holds it.
    struct Image {
        platform::Bytes preview;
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
    std::string id;  // a fresh UUID per staging
    std::string url;  // a local path
    std::string name;
    std::string mime;  // sniffed from the first 12 bytes
    int64_t bytes = 0;

    TransferKind kind() const { return TransferKinds::of(mime, name); }
    bool operator==(const MacStagedAttachment&) const = default;
};
