#pragma once

#include <string>

#include "l10n/LMText.h"
#include "platform/Geometry.h"
#include "transfer/store/MacTransferItem.h"

class TransferTranscript;

// The full-text reader over the window: one text item whole, its time and sender, its length,
// a copy button with a short confirmation, and closing by the button or the backdrop.
class TransferReader {
public:
    static constexpr const char* title = LMShown("全文");
    static constexpr const char* copyLabel = LMShown("复制");
    static constexpr const char* copiedLabel = LMShown("已复制");
    static constexpr const char* lengthFormat = LMShown("%@ 字");
    static constexpr const char* lengthOne = LMShown("1 字");
    // The close button's name and description for a screen reader.
    static constexpr const char* closeName = LMShown("关闭");
    static constexpr const char* closeHelp = LMShown("关闭全文");
    // The text's own name for a screen reader.
    static constexpr const char* bodyName = LMShown("文字");
    static constexpr double feedbackSeconds = 2.0;
    static constexpr platform::Size maxCard{440, 420};
    static constexpr double margin = 24;

    explicit TransferReader(TransferTranscript& transcript);

    bool isOpen() const;
    // The open item's text (empty when it has none), through LMText.
    std::string text() const;
    // The time label, " · ", and who sent it, in the window's language.
    std::string metaLine() const;
    std::string lengthLine() const;
    std::string copyButtonLabel() const;
    bool copyFeedback() const;

    void copy();
    void close();
    void tapBackdrop() { close(); }
    // Taps on the card itself keep the reader open.
    void tapCard() {}

    // The card's size in a window of `area`: at most 440 × 420, keeping 24 points to each edge.
    static platform::Size cardSize(platform::Size area);
    static std::string metaLine(const MacTransferItem& item, const std::string& timeLabel);
    static std::string lengthLine(const std::string& text);

private:
    TransferTranscript& transcript_;
};
