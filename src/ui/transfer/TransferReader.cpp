/*
 * Presents the item held in the window's `reading` slot and keeps no state of its own: the texts
 * are computed afresh from the window on each call, and the reader counts as open while that slot
 * is filled. copy() hands the item to the store, raises the window's copyFeedback flag and
 * schedules its fall, and bumpView() on the transcript follows both changes of the flag.
 */
#include "ui/transfer/TransferReader.h"

#include <algorithm>

#include "platform/UnicodeText.h"
#include "transfer/store/MacTransferStore.h"
#include "ui/transfer/TransferTranscript.h"

TransferReader::TransferReader(TransferTranscript& transcript) : transcript_(transcript) {}

bool TransferReader::isOpen() const { return transcript_.window().reading.has_value(); }

std::string TransferReader::text() const {
    const auto& reading = transcript_.window().reading;
    if (!reading) return {};
    return LMText(reading->text().value_or(""));
}

std::string TransferReader::metaLine(const MacTransferItem& item, const std::string& timeLabel) {
    return item.fromMe ? LMFormat("%@ · 我在 Mac 上发的", {timeLabel})
                       : LMFormat("%@ · 来自 %@", {timeLabel, displayName(item.source)});
}

std::string TransferReader::metaLine() const {
    const auto& reading = transcript_.window().reading;
    if (!reading) return {};
    return metaLine(*reading, transcript_.timeLabel(reading->at));
}

std::string TransferReader::lengthLine(const std::string& text) {
    return LMCount(static_cast<int64_t>(platform::characterCount(text)), lengthOne, lengthFormat);
}

// Counts the item's own text, not the LMText result that text() returns. A closed reader or an
// item without text counts as an empty string.
std::string TransferReader::lengthLine() const {
    const auto& reading = transcript_.window().reading;
    return lengthLine(reading ? reading->text().value_or("") : std::string());
}

bool TransferReader::copyFeedback() const { return transcript_.window().copyFeedback; }

std::string TransferReader::copyButtonLabel() const { return LMText(copyFeedback() ? copiedLabel : copyLabel); }

void TransferReader::copy() {
    auto& window = transcript_.window();
    if (!window.reading) return;
    // The store puts the item's own text on the pasteboard, untranslated.
    transcript_.store().copyToPasteboard(*window.reading);
    window.copyFeedback = true;
    transcript_.bumpView();
    // Each press schedules its own reset; none cancels an earlier one.
    if (auto* executor = window.environment().executor) {
        executor->mainQueue().asyncAfter(feedbackSeconds,
                                         [&transcript = transcript_, alive = transcript_.aliveToken()] {
                                             // The token is tested before the captured reference
                                             // is touched, since the transcript may be gone when
                                             // the delay ends.
                                             if (!alive.lock()) return;
                                             transcript.window().copyFeedback = false;
                                             transcript.bumpView();
                                         });
    }
}

void TransferReader::close() { transcript_.window().closeReader(); }

platform::Size TransferReader::cardSize(platform::Size area) {
    // The margin comes off both sides: an area of 400 × 600 leaves 352 × 552, and the height is
    // then capped at 420. An area narrower than 48 gives 0, not a negative width.
    return {std::clamp(area.width - 2 * margin, 0.0, maxCard.width),
            std::clamp(area.height - 2 * margin, 0.0, maxCard.height)};
}
