#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Base64.h"

namespace platform {

// The read half of the general pasteboard: what it offers, the bytes of one type and the local
// files it names. On Linux it is the X11 CLIPBOARD selection, whose types are MIME types.
// Writing is the general pasteboard's, below. Called on the main queue; each read is bounded in
// time, so a stuck owner costs at most a moment.
class PasteboardReader {
public:
    static constexpr const char* pngType = "image/png";
    static constexpr const char* tiffType = "image/tiff";

    virtual ~PasteboardReader() = default;
    virtual std::vector<std::string> types() = 0;
    // Nothing when the type is not offered or the owner does not answer in time.
    virtual std::optional<Bytes> data(const std::string& type) = 0;
    // The paths of the "file:" URLs the pasteboard holds; other URLs are left out.
    virtual std::vector<std::string> filePaths() = 0;
    // The plain text it holds, as UTF-8; nothing when it holds none.
    virtual std::optional<std::string> text() = 0;
};

// The whole general pasteboard: the read half, the count of its changes and writing. Writing
// replaces what it held, so another application's content is gone once written. Any thread.
class GeneralPasteboard : public PasteboardReader {
public:
    // Grows with every change of owner or content, ours included; -1 never occurs.
    virtual int64_t changeCount() = 0;
    // Empties the pasteboard; false when the platform refused.
    virtual bool clearContents() = 0;
    // Puts `text` (UTF-8) on the pasteboard in place of what it held.
    virtual bool writeText(const std::string& text) = 0;
    // Puts PNG bytes on the pasteboard under `pngType`.
    virtual bool writePNG(const Bytes& png) = 0;
};

// Turns image bytes of any format the platform reads into PNG bytes.
class ImageConverter {
public:
    virtual ~ImageConverter() = default;
    // Nothing when the bytes are no image the platform can read.
    virtual std::optional<Bytes> pngData(const Bytes& image) = 0;
};

// Stand-ins while no real backend is available: an empty pasteboard and a converter that reads
// nothing.
class EmptyPasteboard final : public GeneralPasteboard {
public:
    std::vector<std::string> types() override { return {}; }
    std::optional<Bytes> data(const std::string&) override { return std::nullopt; }
    std::vector<std::string> filePaths() override { return {}; }
    std::optional<std::string> text() override { return std::nullopt; }
    int64_t changeCount() override { return 0; }
    bool clearContents() override { return false; }
    bool writeText(const std::string&) override { return false; }
    bool writePNG(const Bytes&) override { return false; }
};

class NoImageConverter final : public ImageConverter {
public:
    std::optional<Bytes> pngData(const Bytes&) override { return std::nullopt; }
};

}  // namespace platform
