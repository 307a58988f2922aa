/*
 * Checks the vocabulary of transfers: which kind a file is, how that kind is named, drawn and
 * hinted at, and how the user's consent is read from settings. The kind tests are tables run
 * through pure lookups, with the hint asked for under each language in turn. The consent test
 * writes raw values into an in-memory settings store and reads them back through the consent
 * functions, then changes the store directly to show that each read goes to it.
 */
#include <gtest/gtest.h>

#include "platform/sim/VirtualExecutor.h"
#include "support/ScopedLocalization.h"
#include "transfer/TransferConsent.h"
#include "transfer/TransferKind.h"

namespace {

struct KindRow {
    const char* mime;
    const char* name;
    TransferKind kind;
};

TEST(TransferKind, OfLooksAtTheWholeMimeTypeFirstThenTheExtension) {
    // The rows fix the order of the lookup. A known MIME type wins over the name whatever its
    // case, so "IMAGE/PNG" with x.pdf is an image. An unknown one falls back to the extension, so
    // "image/webp" with a.png is an image too, but "image/pngx" shows that a known type is not
    // matched as a prefix. The extension belongs to the last path component, so "dir.pdf/notes"
    // has none.
    const KindRow rows[] = {
        {"IMAGE/PNG", "x.pdf", TransferKind::image},
        {"image/jpg", "", TransferKind::image},
        {"", "Song.MP3", TransferKind::audio},
        {"audio/x-m4a", "", TransferKind::audio},
        {"video/quicktime", "", TransferKind::video},
        {"", "clip.MOV", TransferKind::video},
        {"application/pdf", "a.txt", TransferKind::pdf},
        {"", "dir.pdf/notes", TransferKind::other},
        {"application/octet-stream", "a.gif", TransferKind::other},
        {"image/gif", "a.gif", TransferKind::other},
        {"image/webp", "a.png", TransferKind::image},  // by the extension
        {"text/plain", "README", TransferKind::other},
        {"", ".png", TransferKind::other},  // a leading full stop starts no extension
        {"image/pngx", "", TransferKind::other},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TransferKinds::of(row.mime, row.name), row.kind) << row.mime << " " << row.name;
    }
}

TEST(TransferKind, SymbolsRawValuesAndHintsInBothLanguages) {
    struct Row {
        TransferKind kind;
        const char* raw;
        const char* symbol;
        const char* chinese;
        const char* english;
    };
    const Row rows[] = {
        {TransferKind::image, "image", "photo", "轻点预览", "Tap to preview"},
        {TransferKind::audio, "audio", "music.note", "轻点播放", "Tap to play"},
        {TransferKind::video, "video", "play.rectangle", "轻点播放", "Tap to play"},
        {TransferKind::pdf, "pdf", "doc.richtext", "轻点预览", "Tap to preview"},
        {TransferKind::other, "other", "doc", "", ""},
    };
    platform::TestClock clock;
    platform::VirtualExecutor executor(clock);
    for (const auto& row : rows) {
        EXPECT_EQ(rawValue(row.kind), row.raw);
        EXPECT_EQ(symbol(row.kind), row.symbol);
        {
            // Each language has its own block, so that the first scope ends before the second
            // begins.
            ScopedLocalization chinese(executor.mainQueue(), LMLanguage::chinese);
            EXPECT_EQ(actionHint(row.kind), row.chinese);
        }
        {
            ScopedLocalization english(executor.mainQueue(), LMLanguage::english);
            EXPECT_EQ(actionHint(row.kind), row.english);
        }
    }
}

TEST(TransferConsent, ReadsTheStoredTextOnEveryAccess) {
    platform::MemorySettings settings;
    // Checks the three readings together, since they must agree: enabled is true for one state,
    // and asked is true for both decided states.
    const auto expect = [&](TransferConsent consent, bool enabled, bool asked) {
        EXPECT_EQ(TransferConsents::current(settings), consent);
        EXPECT_EQ(TransferConsents::isEnabled(settings), enabled);
        EXPECT_EQ(TransferConsents::hasAsked(settings), asked);
    };
    expect(TransferConsent::undecided, false, false);
    struct Row {
        nlohmann::json stored;
        TransferConsent consent;
    };
    // Just the exact lower-case texts "enabled" and "disabled" count as a decision. Other
    // spellings, the empty text and JSON that is not a string read as undecided without an error,
    // even an array that holds "enabled".
    const Row rows[] = {
        {"enabled", TransferConsent::enabled},     {"disabled", TransferConsent::disabled},
        {"undecided", TransferConsent::undecided}, {"Enabled", TransferConsent::undecided},
        {"", TransferConsent::undecided},          {1, TransferConsent::undecided},
        {true, TransferConsent::undecided},        {nlohmann::json::array({"enabled"}), TransferConsent::undecided},
    };
    for (const auto& row : rows) {
        settings.set(TransferConsents::defaultsKey, row.stored);
        EXPECT_EQ(TransferConsents::current(settings), row.consent) << row.stored.dump();
    }
    TransferConsents::set(settings, TransferConsent::disabled);
    // The key is spelled out here instead of taken from the constant, so changing the constant,
    // which would lose stored choices, fails the test.
    EXPECT_EQ(settings.object("lm.transfer.consent"), nlohmann::json("disabled"));
    expect(TransferConsent::disabled, false, true);
    // A change made behind its back holds at once: nothing is cached.
    settings.setString("lm.transfer.consent", "enabled");
    expect(TransferConsent::enabled, true, true);
}

}  // namespace
