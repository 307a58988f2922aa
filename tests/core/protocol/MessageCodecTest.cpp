/*
 * Checks the codec in both directions against bytes written out by hand. A frame is a four-byte
 * big-endian length, a kind byte and the payload, and the length counts the kind byte. The golden
 * table proves the regular layouts, and the row tables cover where reading is lenient, where it
 * fails and with which error, and where writing clamps or leaves something out. Reading and
 * writing are not exact mirrors: some frames that encode produces are refused by decode, and the
 * tests hold that in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "GoldenFrames.h"
#include "core/protocol/MessageCodec.h"

namespace {

using golden::ascii;
using golden::concat;
using golden::hex;
using golden::jsonFrame;
using Kind = LumaroMessage::Kind;
using M = LumaroMessage;

// Builds a frame without the codec, so a payload the encoder would not write can be tested. Kind 3
// with payload 00 04 07 gives n = 3 + 1 and the bytes 00 00 00 04 03 00 04 07.
Bytes frameOf(uint8_t kind, const Bytes& payload) {
    const size_t n = payload.size() + 1;
    Bytes out = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n), kind};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Gives text for either outcome, so one comparison can state an expected message or an expected
// error.
std::string shown(const LumaroResult<LumaroMessage>& r) { return r ? r->description() : r.error().description(); }

TEST(MessageCodecTest, GoldenFramesDecodeAndEncodeByteForByte) {
    for (const auto& g : golden::frames()) {
        SCOPED_TRACE(g.name);
        const auto decoded = MessageCodec::decode(g.bytes);
        ASSERT_TRUE(decoded) << decoded.error().description();
        EXPECT_EQ(*decoded, g.message) << decoded->description();
        // Encodes the table's message and not the decoded one, so a mistake made alike in reading
        // and writing cannot cancel itself out.
        EXPECT_EQ(MessageCodec::encode(g.message), g.bytes);
    }
}

TEST(MessageCodecTest, GoldenTableCoversEveryCase) {
    std::set<Kind> seen;
    for (const auto& g : golden::frames()) seen.insert(g.message.kind());
    // The golden test checks just the kinds that have a frame in the table, so a new kind without
    // one has to fail here.
    for (Kind k : platform::allCases<Kind>()) EXPECT_TRUE(seen.count(k)) << name(k);
    EXPECT_EQ(platform::allCases<Kind>().size(), 62u);
}

TEST(MessageCodecTest, EncodeAppendsToWhatIsThere) {
    // The leading AA stands for bytes already in the buffer. Both calls must append after it,
    // which lets several frames share one buffer.
    Bytes out = {0xAA};
    ASSERT_TRUE(MessageCodec::encode(M::displayRequest(), out));
    ASSERT_TRUE(MessageCodec::encode(M::ping(1), out));
    EXPECT_EQ(out, hex("AA 00 00 00 01 29 00 00 00 05 10 00 00 00 01"));
}

// Payloads read as the layouts' leniency rules say: fallbacks for unknown bytes, strings that
// are not there, and the failures each kind names.
TEST(MessageCodecTest, ReadingEdgeCases) {
    // A row sets either message or error, and the loop goes by message: a row with neither would
    // dereference an empty error. Unknown bytes fall back to a default in most of these fields,
    // but an unknown gesture kind makes the whole frame malformed.
    struct Row {
        const char* name;
        uint8_t kind;
        Bytes payload;
        std::optional<LumaroMessage> message;
        std::optional<LumaroError> error;
    };
    const Bytes fffd = hex("EF BF BD");
    // A row a case: a row that wraps keeps its fields together rather than one to a line.
    // clang-format off
    const std::vector<Row> rows = {
        {"unknown key action is down", 3, hex("00 04 07"), M::keyEvent({4, KeyAction::down}), {}},
        {"unknown button action is down", 1, hex("02 09"), M::mouseButton({2, KeyAction::down}), {}},
        {"any non-zero flag is true", 6, hex("FF"), M::swipeTwoFingerHorizontal(true), {}},
        {"unknown haptic is medium", 14, hex("09"), M::haptic(HapticStyle::medium), {}},
        {"unknown action is spotlight", 19, hex("06"), M::systemAction(SystemAction::spotlight), {}},
        {"unknown list is clipboard", 20, hex("09"), M::requestList(ListKind::clipboard), {}},
        {"unknown list kind in payload", 21, hex("09 01 00 01 61"), M::listPayload(ListKind::clipboard, {"a"}), {}},
        {"list payload without list", 21, hex("04"), M::listPayload(ListKind::focusModes, {}), {}},
        {"unknown list kind in select", 22, hex("FF 03"), M::listSelect(ListKind::clipboard, 3), {}},
        {"unknown capture mode is mirror", 48, hex("07"), M::displayCaptureMode(DisplayWire::CaptureMode::mirror), {}},
        {"gesture kind 0 is malformed", 44, hex("00 00 10 00 00 01 00 08 6B 65 79 3A 33 36 3A 30"), {},
         LumaroError::malformedFrame()},
        {"gesture kind 3 is malformed", 44, hex("03 00 00 00 00"), {}, LumaroError::malformedFrame()},
        {"gesture without target", 44, hex("01 00 00 02 00"), M::gestureTap({GestureTapKind::twoFingerTap, 0x200, ""}), {}},
        {"gesture too short", 44, hex("01 00 00 02"), {}, LumaroError::payloadTooShort(4)},
        {"combo without label", 24, hex("00 01 00 00 00 00"), M::keyCombo({1, ShortcutModifiers(), ""}), {}},
        {"combo keeps foreign bits", 24, hex("00 01 FF FF FF FF 01 00 00"),
         M::keyCombo({1, ShortcutModifiers(0xFFFFFFFF), ""}), {}},
        {"input source without name", 27, hex("00"), M::inputSource({false, ""}), {}},
        {"notice without text", 60, hex("01"), M::displayNotice(true, ""), {}},
        {"status with empty text", 43, hex("01 00 00"), {}, LumaroError::payloadTooShort(3)},
        {"status without list", 43, {}, {}, LumaroError::payloadTooShort(0)},
        {"status list without strings", 43, hex("00"), {}, LumaroError::payloadTooShort(1)},
        {"icon request with empty text", 29, hex("01 00 00"), M::requestAppIcon(""), {}},
        {"icon request without strings", 29, hex("00"), {}, LumaroError::payloadTooShort(1)},
        {"language empty", 64, {}, {}, LumaroError::payloadTooShort(0)},
        {"language repairs bad UTF-8", 64, hex("FF 61"), M::appLanguage("\xEF\xBF\xBD" "a"), {}},
        {"mirror fit raw text", 65, hex("63 6F 6D 70 6C 65 74 65"), M::displayMirrorFit("complete"), {}},
        {"front app with bundle only", 25, hex("01 00 01 61"), M::frontmostApp({"a", "", FrontmostDocumentKind::unknown}), {}},
        {"front app unknown kind", 25, hex("03 00 01 61 00 01 62 00 03 70 64 66"),
         M::frontmostApp({"a", "b", FrontmostDocumentKind::unknown}), {}},
        {"front app kind text", 25, hex("03 00 01 61 00 00 00 04 74 65 78 74"),
         M::frontmostApp({"a", "", FrontmostDocumentKind::text}), {}},
        {"front app without strings", 25, hex("00"), {}, LumaroError::payloadTooShort(1)},
        {"front app empty", 25, {}, {}, LumaroError::payloadTooShort(0)},
        {"icon png longer than payload", 28, hex("01 00 01 78 00 00 00 05 89 50"), {}, LumaroError::payloadTooShort(10)},
        {"icon without png length", 28, hex("01 00 01 78 00 00"), {}, LumaroError::payloadTooShort(6)},
        {"icon huge png length", 28, hex("01 00 01 78 FF FF FF FF 89"), {}, LumaroError::payloadTooShort(9)},
        {"icon trailing bytes ignored", 28, hex("01 00 01 78 00 00 00 01 89 50 51"), M::appIcon("x", {0x89}), {}},
        {"volume state short", 40, hex("3F 40 00 00"), {}, LumaroError::payloadTooShort(4)},
        {"service without hosts", 42, hex("00 50"), M::displayService(80, {}), {}},
        {"service too short", 42, hex("00"), {}, LumaroError::payloadTooShort(1)},
        {"service hosts cut short", 49, hex("00 50 03 00 01 61 00 05 62"), M::audioChannel(80, {"a"}), {}},
        {"ping trailing bytes", 16, hex("00 00 00 02 FF FF"), M::ping(2), {}},
        {"payload-free kind ignores bytes", 41, hex("01 02 03"), M::displayRequest(), {}},
        {"spectrum 10 of 24 bands",
         32, hex("18 01 02 01 78 01 02 03 04 05 06 07 08 09 0A"),
         M::audioSpectrum(AudioSpectrum({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1, 2, true, 120)), {}},
        {"spectrum 30 bands keep 24",
         32,
         hex("1E 00 00 02 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E"),
         M::audioSpectrum(AudioSpectrum({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
                                        0, 0, false, 0)),
         {}},
        {"spectrum beat is bit 0", 32, hex("00 00 00 03 00"), M::audioSpectrum(AudioSpectrum({}, 0, 0, true, 0)), {}},
        {"spectrum too short", 32, hex("00 00 00 00"), {}, LumaroError::payloadTooShort(4)},
        {"json block too short", 51, hex("00 00 00"), {}, LumaroError::payloadTooShort(3)},
        {"json length beyond payload", 51, concat({hex("00 00 00 30"), ascii(R"({"signature":""})")}), {},
         LumaroError::payloadTooShort(20)},
        {"json not a record", 51, concat({hex("00 00 00 02"), ascii("[]")}), {}, LumaroError::malformedFrame()},
        {"json missing key", 51, concat({hex("00 00 00 02"), ascii("{}")}), {}, LumaroError::malformedFrame()},
        {"json bad text", 51, concat({hex("00 00 00 01"), ascii("{")}), {}, LumaroError::malformedFrame()},
        {"json trailing bytes", 51, concat({hex("00 00 00 10"), ascii(R"({"signature":""})"), hex("FF FF")}),
         M::identityProof({}), {}},
        {"shortcuts array", 38, concat({hex("00 00 00 02"), ascii("[]")}), {}, LumaroError::malformedFrame()},
        {"shortcuts empty object", 38, concat({hex("00 00 00 02"), ascii("{}")}), M::shortcutsCenter({}), {}},
        {"sync missing entries", 63, concat({hex("00 00 00 1E"), ascii(R"({"op":0,"newestAt":0,"count":0})")}),
         {}, LumaroError::malformedFrame()},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A list that breaks off keeps its whole strings. In "service hosts cut short" the count
        // says 3, but after "a" the next string has one of its five bytes, so the message holds
        // just "a".
        const auto read = MessageCodec::decode(frameOf(r.kind, r.payload));
        if (r.message) {
            ASSERT_TRUE(read) << read.error().description();
            EXPECT_EQ(*read, *r.message) << read->description();
        } else {
            ASSERT_FALSE(read) << read->description();
            // The number in payloadTooShort is the length of the payload that came, without length
            // field and kind byte. In "json length beyond payload" that is 4 + 16 = 20, although
            // the block claims 48.
            EXPECT_EQ(read.error(), *r.error) << read.error().description();
        }
    }
}

TEST(MessageCodecTest, FileChunkBodyMustMatchItsPacket) {
    const std::string packet = R"({"op":2,"id":"T","senderName":"","source":"","sentAt":0,"text":"",)"
                               R"("fileName":"f","mimeType":"","totalBytes":1000,"offset":0,"chunkBytes":1000})";
    // One byte less than the chunkBytes of 1000 in the packet. A chunk taken with a short body
    // would put a gap in the file.
    const Bytes body999(999, 0x55);
    const auto chunk = MessageCodec::decode(jsonFrame(56, packet, body999));
    ASSERT_FALSE(chunk);
    EXPECT_EQ(chunk.error(), LumaroError::malformedFrame());

    const auto full = MessageCodec::decode(jsonFrame(56, packet, Bytes(1000, 0x55)));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->as<TransferMessage>()->body.size(), 1000u);

    std::string begin = packet;
    // Turns the chunk into a fileBegin and leaves the rest alone. The same 999 bytes are now
    // accepted, so the size rule holds for chunks and not for this op.
    begin.replace(begin.find("\"op\":2"), 6, "\"op\":1");
    const auto read = MessageCodec::decode(jsonFrame(56, begin, body999));
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_EQ(read->as<TransferMessage>()->packet.op, TransferOp::fileBegin);
    EXPECT_EQ(read->as<TransferMessage>()->body, body999);

    const auto bad = MessageCodec::decode(jsonFrame(56, R"({"op":9})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), LumaroError::malformedFrame());
}

TEST(MessageCodecTest, EveryKindWithPayloadRejectsAnEmptyOne) {
    const std::set<Kind> payloadFree = {Kind::switchInputSource,    Kind::threeFingerTap, Kind::threeFingerSwipeUp,
                                        Kind::threeFingerSwipeDown, Kind::openTap,        Kind::tripleTap,
                                        Kind::requestFrontmostApp,  Kind::displayRequest, Kind::displayClosed};
    for (Kind k : platform::allCases<Kind>()) {
        const uint8_t raw = platform::rawValue(k);
        // A length of 1 covers the kind byte alone, which makes the payload empty.
        const auto read = MessageCodec::decode(Bytes{0, 0, 0, 1, raw});
        if (payloadFree.count(k)) {
            ASSERT_TRUE(read) << name(k);
            EXPECT_EQ(read->kind(), k);
        } else {
            ASSERT_FALSE(read) << name(k) << " " << read->description();
            // Zero is the payload's length, so even the kinds that are lenient about a missing
            // tail need at least one byte.
            EXPECT_EQ(read.error(), LumaroError::payloadTooShort(0)) << name(k);
        }
    }
    // Nine kinds carry no payload, which leaves 53 that must refuse an empty one. A name listed
    // twice above would shrink the set and fail here.
    EXPECT_EQ(payloadFree.size(), 62u - 53u);
}

TEST(MessageCodecTest, FramesThatAreNotMessages) {
    // None of these reaches a fifth byte, so there is no kind to name in the error. The last one
    // declares a byte that is not there.
    for (const Bytes& tiny : {Bytes{}, hex("00"), hex("00 00 00 00"), hex("00 00 00 01")}) {
        const auto read = MessageCodec::decode(tiny);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), LumaroError::malformedFrame());
    }
    // The whole gap from 34 to 37, the first byte past the last kind, and two further up. The
    // error hands back the byte so that it can be reported.
    for (int kind : {34, 35, 36, 37, 66, 200, 255}) {
        const auto read = MessageCodec::decode(Bytes{0, 0, 0, 1, static_cast<uint8_t>(kind)});
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), LumaroError::unknownMessageType(static_cast<uint8_t>(kind)));
    }
}

TEST(MessageCodecTest, WritingEdgeCases) {
    struct Row {
        const char* name;
        LumaroMessage message;
        Bytes frame;
    };
    // In "key combo label" the length is 1 + 2 + 4 + 1 + 2 + 6 = 16: kind, key code, modifiers,
    // string count, string length and six bytes of UTF-8. A spectrum without bands is filled up
    // with zeros to 24, which gives 1 + 5 + 24 = 30. A NaN or infinite time cannot be written as
    // JSON, so just the kind byte remains.
    const std::vector<Row> rows = {
        {"display request", M::displayRequest(), hex("00 00 00 01 29")},
        {"empty status", M::displayStatus(""), hex("00 00 00 04 2B 01 00 00")},
        {"empty language", M::appLanguage(""), hex("00 00 00 01 40")},
        {"flag false", M::bootAutoLock(false), hex("00 00 00 02 39 00")},
        {"unrepresentable apply time leaves the block out",
         M::pairingApply({{0x01}, "D", "", "", "", "", std::nan("")}), hex("00 00 00 01 3D")},
        {"unrepresentable transfer time leaves the body out too",
         M::transfer(TransferPacket{.sentAt = INFINITY}, {0x00, 0x00, 0x00, 0x00}), hex("00 00 00 01 38")},
        {"spectrum with no bands", M::audioSpectrum(AudioSpectrum{}),
         concat({hex("00 00 00 1E 20 18 00 00 00 00"), Bytes(24, 0)})},
        {"key combo label", M::keyCombo({0x31, ShortcutModifiers::command, "空格"}),
         hex("00 00 00 10 18 00 31 00 10 00 00 01 00 06 E7 A9 BA E6 A0 BC")},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(MessageCodec::encode(r.message), r.frame) << r.name;
    }
    // A record left out on writing is an error on reading, so the receiver does not take it for a
    // record with default values.
    EXPECT_EQ(shown(MessageCodec::decode(hex("00 00 00 01 3D"))), "payloadTooShort(0)");

    AudioSpectrum wide;
    // Set directly on the field to get more bands than the one-byte count can express.
    wide.bands.assign(300, 7);
    const Bytes spectrum = MessageCodec::encode(M::audioSpectrum(wide));
    // Index 5 is the count, after four length bytes and the kind. Cut down to a byte without a
    // clamp, 300 would become 44 and no longer match the bands behind it.
    EXPECT_EQ(spectrum[5], 255);
    // Frame head, then count and four further header bytes, then the 255 bands that were kept.
    EXPECT_EQ(spectrum.size(), 5u + 5u + 255u);

    std::vector<std::string> many(300, "x");
    const Bytes list = MessageCodec::encode(M::listPayload(ListKind::installedApps, many));
    // In a list payload the list kind comes first, so the count sits at index 6.
    EXPECT_EQ(list[6], 255);
    const auto back = MessageCodec::decode(list);
    ASSERT_TRUE(back);
    // The 45 strings beyond 255 are dropped on writing, and what is left still reads as a complete
    // list.
    EXPECT_EQ(back->as<ListPayload>()->items.size(), 255u);
}

TEST(MessageCodecTest, RealNumbersKeepTheirBitPatterns) {
    // Both zeros, the smallest subnormal, the largest finite value, the smallest normal magnitude
    // with a minus sign, and infinity: values that a detour through text or rounding could change.
    const float values[] = {0.0f, -0.0f, 1e-45f, 3.4028235e38f, -1.17549435e-38f, INFINITY};
    for (float v : values) {
        const auto back = MessageCodec::decode(MessageCodec::encode(M::pinch(v)));
        ASSERT_TRUE(back);
        // Compares bits because 0.0f == -0.0f, so a lost sign would go unnoticed in a numeric
        // comparison.
        EXPECT_EQ(std::bit_cast<uint32_t>(*back->as<float>()), std::bit_cast<uint32_t>(v));
    }
    // A NaN travels bit for bit too, but never equals itself.
    const auto nan = MessageCodec::decode(hex("00 00 00 09 00 7F C0 00 01 00 00 00 00"));
    ASSERT_TRUE(nan);
    // The lowest bit sets this value apart from the usual quiet NaN 7FC00000, so replacing it with
    // a standard NaN would show.
    EXPECT_EQ(std::bit_cast<uint32_t>(nan->as<TouchDelta>()->dx), 0x7FC00001u);
    EXPECT_NE(*nan, *nan);
    // The message cannot be compared with itself, so the bytes have to prove the round trip.
    EXPECT_EQ(MessageCodec::encode(*nan), hex("00 00 00 09 00 7F C0 00 01 00 00 00 00"));
}

}  // namespace
