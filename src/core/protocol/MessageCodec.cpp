/*
 * Lays messages out as bytes and rebuilds messages from bytes. Encoding reserves the length field,
 * lets `writePayload` append the fields for the message's kind, then patches the length in.
 * Decoding checks the kind byte and hands the rest to `readPayload`. The two switches mirror each
 * other case by case, so a field's order, width or offset changed in one must change in the other,
 * or peers misread the payload. Short or malformed input comes back as an error result.
 */
#include "core/protocol/MessageCodec.h"

#include <algorithm>
#include <limits>

#include "core/log/LumaroGestureLog.h"
#include "core/protocol/TouchBarPayloads.h"
#include "core/protocol/WireEncoding.h"
#include "platform/JsonWriter.h"

namespace MessageCodec {
namespace {

using Kind = LumaroMessage::Kind;
using wire::Payload;

constexpr size_t kHeaderBytes = 5;  // length and kind byte

// A record the writer refuses leaves its block out.
void appendJson(const std::optional<std::string>& text, ByteWriter& out) {
    // For a kind whose payload is just this block, a missing text leaves a five-byte frame: N = 1
    // and the kind byte.
    if (text) wire::appendJsonBlock(*text, out);
}

// Dereferences the result of `as` without a check, so T must be the type stored for the message's
// kind. `writePayload` meets this by calling it inside the matching case.
template <class T>
const T& payloadOf(const LumaroMessage& m) {
    return *m.as<T>();
}

// Keeps a message usable when its enum byte is not one known here: haptic byte 9 matches no
// `HapticStyle` and reads as `medium`. Fields that must not be replaced by a default call
// `fromRaw` directly, as `gestureTap` does.
template <class E>
E enumOr(uint8_t raw, E fallback) {
    return platform::fromRaw<E>(raw).value_or(fallback);
}

// Carries the size that did arrive, not the size needed. Callers also use it for a missing or
// empty string, so the reported size can be above zero.
LumaroError tooShort(Payload p) { return LumaroError::payloadTooShort(static_cast<int64_t>(p.size())); }

// Does no bounds check: the caller must have tested the size first. Any non-zero byte counts as
// true.
bool flagAt(Payload p, size_t offset) { return p[offset] != 0; }

// One JSON block at the start of the payload, read as the record R.
template <class R>
LumaroResult<R> readRecord(Payload p) {
    // Two failures are kept apart: a block that cannot be cut out passes its own error on, while
    // text that R does not accept becomes `malformedFrame`.
    auto block = wire::readJsonBlock(p);
    if (!block) return block.error();
    auto record = R::fromJSONText(block->text);
    if (!record) return LumaroError::malformedFrame();
    return std::move(*record);
}

// R is deduced from the factory's parameter, so passing `&M::pairingResult` alone selects both the
// record to parse and the message to build.
template <class R>
LumaroResult<LumaroMessage> readJsonMessage(Payload p, LumaroMessage (*make)(R)) {
    auto record = readRecord<R>(p);
    if (!record) return record.error();
    return make(std::move(record).value());
}

// The text has no length of its own; it runs to the end of the payload. An empty text is therefore
// an empty payload and is refused, even though `writePayload` can produce one.
LumaroResult<LumaroMessage> readRawText(Payload p, LumaroMessage (*make)(std::string)) {
    if (p.empty()) return tooShort(p);
    return make(wire::repairedUtf8(p));
}

// Serves the kinds that `writePayload` stores as a single boolean. The empty test must come before
// `flagAt`, which indexes the payload directly.
LumaroResult<LumaroMessage> readFlag(Payload p, LumaroMessage (*make)(bool)) {
    if (p.empty()) return tooShort(p);
    return make(flagAt(p, 0));
}

// The port fills bytes 0 and 1 and the host list starts at 2. Only the port is required here; an
// empty host list is passed on as it is.
LumaroResult<LumaroMessage> readChannel(Payload p, LumaroMessage (*make)(uint16_t, std::vector<std::string>)) {
    if (p.size() < 2) return tooShort(p);
    return make(wire::readUInt16(p, 0), wire::readStringListEnding(p, 2).items);
}

// Expects one string, then a 32-bit image size, then the image. The offsets count three bytes
// ahead of the string's l bytes and four for the size: with a 10-byte identifier the size sits at
// 13 and the image starts at 17.
LumaroResult<LumaroMessage> readAppIcon(Payload p) {
    auto list = wire::readStringListEnding(p, 0);
    if (list.items.empty()) return tooShort(p);
    std::string bundleID = std::move(list.items.front());
    // Held in 64 bits because the image size below can be close to 4 GiB; the sum l + 7 + png then
    // cannot wrap around and pass the length test.
    const uint64_t l = bundleID.size();
    if (p.size() < l + 7) return tooShort(p);
    const uint64_t png = wire::readUInt32(p, static_cast<size_t>(l + 3));
    // The announced image size comes from the peer, so it is compared with the bytes present
    // before the copy. Without this the copy could run past the end of the payload.
    if (p.size() < l + 7 + png) return tooShort(p);
    const auto* start = p.data() + l + 7;
    return LumaroMessage::appIcon(std::move(bundleID), platform::Bytes(start, start + png));
}

// Only the first item is required. A list without a name or document kind keeps the defaults of
// `FrontmostAppInfo`, and a kind text that matches nothing becomes `unknown` instead of failing
// the message.
LumaroResult<LumaroMessage> readFrontmostApp(Payload p) {
    auto list = wire::readStringListEnding(p, 0);
    if (list.items.empty()) return tooShort(p);
    FrontmostAppInfo info;
    info.bundleID = std::move(list.items[0]);
    if (list.items.size() > 1) info.displayName = std::move(list.items[1]);
    if (list.items.size() > 2) {
        info.documentKind = frontmostDocumentKindFromRaw(list.items[2]).value_or(FrontmostDocumentKind::unknown);
    }
    return LumaroMessage::frontmostApp(std::move(info));
}

// Five fixed bytes come first: band count, level, bass, beat, bpm. The bands follow.
LumaroResult<LumaroMessage> readAudioSpectrum(Payload p) {
    if (p.size() < 5) return tooShort(p);
    // A count larger than the bytes present is cut down, not refused: a count of 32 in a 25-byte
    // payload gives 20 bands. The subtraction cannot wrap, since at least 5 bytes were checked
    // above.
    const size_t count = std::min<size_t>(p[0], p.size() - 5);
    std::vector<uint8_t> bands(p.begin() + 5, p.begin() + 5 + static_cast<ptrdiff_t>(count));
    // The beat looks at the lowest bit only, unlike `flagAt`: a byte of 2 reads as false here.
    return LumaroMessage::audioSpectrum(AudioSpectrum(std::move(bands), p[1], p[2], (p[3] & 1) != 0, p[4]));
}

LumaroResult<LumaroMessage> readTransfer(Payload p) {
    auto block = wire::readJsonBlock(p);
    if (!block) return block.error();
    auto packet = TransferPacket::fromJSONText(block->text);
    if (!packet) return LumaroError::malformedFrame();
    // The body has no length field of its own; it is whatever follows the JSON block, possibly
    // nothing.
    platform::Bytes body(p.begin() + static_cast<ptrdiff_t>(block->end), p.end());
    // A file chunk states its size in the JSON header, and that must equal the body exactly: 4096
    // announced with 4095 bytes present is malformed. The sign is tested before the cast to
    // unsigned. For other operations the body length is not compared with anything.
    if (packet->op == TransferOp::fileChunk &&
        (packet->chunkBytes < 0 || static_cast<uint64_t>(packet->chunkBytes) != body.size())) {
        return LumaroError::malformedFrame();
    }
    return LumaroMessage::transfer(std::move(*packet), std::move(body));
}

}  // namespace

// Grouped cases store the same type and share one layout. There is no default, so a compiler that
// checks enum switches can point out a new kind without a case; such a kind would otherwise be
// sent with an empty payload.
void writePayload(const LumaroMessage& m, ByteWriter& out) {
    switch (m.kind()) {
        case Kind::switchInputSource:
        case Kind::threeFingerTap:
        case Kind::threeFingerSwipeUp:
        case Kind::threeFingerSwipeDown:
        case Kind::openTap:
        case Kind::tripleTap:
        case Kind::requestFrontmostApp:
        case Kind::displayRequest:
        case Kind::displayClosed:
            return;
        // Two 4-byte floats make the 8 bytes that `readPayload` demands; `scrollDelta` and
        // `cursorPosition` use the same layout.
        case Kind::touchDelta: {
            const auto& d = payloadOf<TouchDelta>(m);
            out.f32(d.dx).f32(d.dy);
            return;
        }
        case Kind::scrollDelta: {
            const auto& d = payloadOf<ScrollDelta>(m);
            out.f32(d.dx).f32(d.dy);
            return;
        }
        case Kind::cursorPosition: {
            const auto& c = payloadOf<CursorPosition>(m);
            out.f32(c.x).f32(c.y);
            return;
        }
        case Kind::mouseButton: {
            const auto& b = payloadOf<MouseButton>(m);
            out.u8(b.button).u8(platform::rawValue(b.action));
            return;
        }
        case Kind::keyEvent: {
            const auto& k = payloadOf<KeyEvent>(m);
            out.u16(k.keyCode).u8(platform::rawValue(k.action));
            return;
        }
        case Kind::pinch:
        case Kind::volumeSet:
            out.f32(payloadOf<float>(m));
            return;
        case Kind::swipeTwoFingerHorizontal:
        case Kind::threeFingerSwipeHorizontal:
        case Kind::rotateTwoFinger:
        case Kind::threeFingerWindowDrag:
        case Kind::volumeHold:
        case Kind::audioSpectrumRequest:
        case Kind::bootAutoLock:
        case Kind::micWanted:
            out.boolean(payloadOf<bool>(m));
            return;
        case Kind::haptic:
            out.u8(platform::rawValue(payloadOf<HapticStyle>(m)));
            return;
        case Kind::systemAction:
            out.u8(platform::rawValue(payloadOf<SystemAction>(m)));
            return;
        case Kind::requestList:
            out.u8(platform::rawValue(payloadOf<ListKind>(m)));
            return;
        case Kind::ping:
        case Kind::pong:
        case Kind::modifierState:
            out.u32(payloadOf<uint32_t>(m));
            return;
        // The kind byte comes first, which is why the reader starts the string list at offset 1.
        case Kind::listPayload: {
            const auto& l = payloadOf<ListPayload>(m);
            out.u8(platform::rawValue(l.kind));
            wire::appendStringList(l.items, out);
            return;
        }
        case Kind::listSelect: {
            const auto& s = payloadOf<ListSelect>(m);
            out.u8(platform::rawValue(s.kind)).u8(s.index);
            return;
        }
        // Two bytes of key code and four of modifiers put the label at offset 6, the offset used
        // by the reader.
        case Kind::keyCombo: {
            const auto& c = payloadOf<KeyCombo>(m);
            out.u16(c.keyCode).u32(c.modifiers.rawValue());
            wire::appendSingleString(c.label, out);
            return;
        }
        // All three fields travel as one string list, and the reader tells them apart by position
        // alone, so their order is fixed. The document kind goes as text, not as its enum number.
        case Kind::frontmostApp: {
            const auto& f = payloadOf<FrontmostAppInfo>(m);
            wire::appendStringList({f.bundleID, f.displayName, std::string(rawValue(f.documentKind))}, out);
            return;
        }
        case Kind::inputSource: {
            const auto& s = payloadOf<InputSourceInfo>(m);
            out.boolean(s.isChinese);
            wire::appendSingleString(s.localizedName, out);
            return;
        }
        case Kind::appIcon: {
            const auto& icon = payloadOf<AppIcon>(m);
            wire::appendSingleString(icon.bundleID, out);
            // The cast cannot shorten the size unnoticed in `encode`: an image too long for 32
            // bits also makes the whole frame too long, and that frame is dropped.
            out.u32(static_cast<uint32_t>(icon.png.size())).raw(icon.png);
            return;
        }
        case Kind::requestAppIcon:
        case Kind::displayStatus:
            wire::appendSingleString(payloadOf<std::string>(m), out);
            return;
        // Written without a length prefix, unlike the two kinds above, so nothing can ever be
        // added behind this text: the reader would take it as part of the text.
        case Kind::appLanguage:
        case Kind::displayMirrorFit:
            out.raw(payloadOf<std::string>(m));
            return;
        case Kind::touchBarState:
            writeTouchBarState(payloadOf<TouchBarState>(m), out);
            return;
        case Kind::touchBarCommand:
            writeTouchBarCommand(payloadOf<TouchBarCommand>(m), out);
            return;
        case Kind::audioSpectrum: {
            const auto& s = payloadOf<AudioSpectrum>(m);
            // The count has to fit one byte. Without the limit, 300 bands would announce 44 (300 -
            // 256) while 300 bytes followed; now the first 255 are sent and the rest are left out.
            const size_t count = std::min<size_t>(s.bands.size(), 255);
            out.u8(static_cast<uint8_t>(count)).u8(s.level).u8(s.bass).boolean(s.isBeat).u8(s.bpm);
            out.raw(s.bands.data(), count);
            return;
        }
        case Kind::volumeState: {
            const auto& v = payloadOf<VolumeState>(m);
            out.f32(v.level).boolean(v.muted);
            return;
        }
        case Kind::displayService:
        case Kind::audioChannel: {
            const auto& c = payloadOf<ChannelAnnouncement>(m);
            out.u16(c.port);
            wire::appendStringList(c.hosts, out);
            return;
        }
        case Kind::displayCursorChannel:
            out.u16(payloadOf<uint16_t>(m));
            return;
        // One gesture byte and four modifier bytes place the target string at offset 5.
        case Kind::gestureTap: {
            const auto& g = payloadOf<GestureTap>(m);
            out.u8(platform::rawValue(g.gesture)).u32(g.modifiers);
            wire::appendSingleString(g.target, out);
            return;
        }
        case Kind::displayCaptureMode:
            out.u8(platform::rawValue(payloadOf<DisplayWire::CaptureMode>(m)));
            return;
        case Kind::displayNotice: {
            const auto& n = payloadOf<DisplayNotice>(m);
            out.boolean(n.locked);
            wire::appendSingleString(n.text, out);
            return;
        }
        // From here to `transferSync` the payload is a single JSON block. The record supplies the
        // text, so the fields inside it are not laid out here.
        case Kind::shortcutsCenter:
            appendJson(payloadOf<ShortcutsCenterEnvelope>(m).jsonText(), out);
            return;
        case Kind::identityHello:
            appendJson(payloadOf<IdentityHello>(m).jsonText(), out);
            return;
        case Kind::identityProof:
            appendJson(payloadOf<IdentityProof>(m).jsonText(), out);
            return;
        case Kind::pairingRequest:
            appendJson(payloadOf<PairingRequest>(m).jsonText(), out);
            return;
        case Kind::pairingResult:
            appendJson(payloadOf<PairingResult>(m).jsonText(), out);
            return;
        case Kind::trustRevoke:
            appendJson(payloadOf<TrustRevocation>(m).jsonText(), out);
            return;
        case Kind::sessionTerminated:
            appendJson(payloadOf<SessionTermination>(m).jsonText(), out);
            return;
        case Kind::pairingPrompt:
            appendJson(payloadOf<PairingPrompt>(m).jsonText(), out);
            return;
        case Kind::pairingApply:
            appendJson(payloadOf<PairingApply>(m).jsonText(), out);
            return;
        case Kind::pairingDecision:
            appendJson(payloadOf<PairingDecision>(m).jsonText(), out);
            return;
        case Kind::transferSync:
            appendJson(payloadOf<TransferSyncPacket>(m).jsonText(), out);
            return;
        case Kind::transfer: {
            const auto& t = payloadOf<TransferMessage>(m);
            // Without its header the body would be read as a block length; send neither, so
            // the peer drops the frame as too short.
            const auto header = t.packet.jsonText();
            if (!header) return;
            // The header must precede the body, because the reader finds the body's start from the
            // end of this block.
            wire::appendJsonBlock(*header, out);
            out.raw(t.body);
            return;
        }
    }
}

// Each case tests the size its fixed fields need before reading any of them; strings and lists
// behind those fields are left to the `wire` readers. A kind without payload succeeds whatever `p`
// holds.
LumaroResult<LumaroMessage> readPayload(Kind kind, Payload p) {
    using M = LumaroMessage;
    switch (kind) {
        case Kind::switchInputSource:
            return M::switchInputSource();
        case Kind::threeFingerTap:
            return M::threeFingerTap();
        case Kind::threeFingerSwipeUp:
            return M::threeFingerSwipeUp();
        case Kind::threeFingerSwipeDown:
            return M::threeFingerSwipeDown();
        case Kind::openTap:
            return M::openTap();
        case Kind::tripleTap:
            return M::tripleTap();
        case Kind::requestFrontmostApp:
            return M::requestFrontmostApp();
        case Kind::displayRequest:
            return M::displayRequest();
        case Kind::displayClosed:
            return M::displayClosed();

        case Kind::touchDelta:
            if (p.size() < 8) return tooShort(p);
            return M::touchDelta({wire::readFloat(p, 0), wire::readFloat(p, 4)});
        case Kind::scrollDelta:
            if (p.size() < 8) return tooShort(p);
            return M::scrollDelta({wire::readFloat(p, 0), wire::readFloat(p, 4)});
        case Kind::cursorPosition:
            if (p.size() < 8) return tooShort(p);
            return M::cursorPosition({wire::readFloat(p, 0), wire::readFloat(p, 4)});
        case Kind::mouseButton:
            if (p.size() < 2) return tooShort(p);
            // The button number is passed on as received; only the action byte is mapped to an
            // enum.
            return M::mouseButton({p[0], enumOr(p[1], KeyAction::down)});
        case Kind::keyEvent:
            if (p.size() < 3) return tooShort(p);
            return M::keyEvent({wire::readUInt16(p, 0), enumOr(p[2], KeyAction::down)});
        case Kind::pinch:
            if (p.size() < 4) return tooShort(p);
            return M::pinch(wire::readFloat(p, 0));
        case Kind::volumeSet:
            if (p.size() < 4) return tooShort(p);
            return M::volumeSet(wire::readFloat(p, 0));

        case Kind::swipeTwoFingerHorizontal:
            return readFlag(p, &M::swipeTwoFingerHorizontal);
        case Kind::threeFingerSwipeHorizontal:
            return readFlag(p, &M::threeFingerSwipeHorizontal);
        case Kind::rotateTwoFinger:
            return readFlag(p, &M::rotateTwoFinger);
        case Kind::threeFingerWindowDrag:
            return readFlag(p, &M::threeFingerWindowDrag);
        case Kind::volumeHold:
            return readFlag(p, &M::volumeHold);
        case Kind::audioSpectrumRequest:
            return readFlag(p, &M::audioSpectrumRequest);
        case Kind::bootAutoLock:
            return readFlag(p, &M::bootAutoLock);
        case Kind::micWanted:
            return readFlag(p, &M::micWanted);

        case Kind::haptic:
            if (p.empty()) return tooShort(p);
            return M::haptic(enumOr(p[0], HapticStyle::medium));
        case Kind::systemAction:
            if (p.empty()) return tooShort(p);
            return M::systemAction(enumOr(p[0], SystemAction::spotlight));
        case Kind::requestList:
            if (p.empty()) return tooShort(p);
            return M::requestList(enumOr(p[0], ListKind::clipboard));
        case Kind::ping:
            if (p.size() < 4) return tooShort(p);
            return M::ping(wire::readUInt32(p, 0));
        case Kind::pong:
            if (p.size() < 4) return tooShort(p);
            return M::pong(wire::readUInt32(p, 0));
        case Kind::modifierState:
            if (p.size() < 4) return tooShort(p);
            return M::modifierState(wire::readUInt32(p, 0));
        case Kind::listPayload:
            if (p.empty()) return tooShort(p);
            // An unknown list kind becomes `clipboard` and the items are still delivered under it.
            // `requestList` and `listSelect` use the same fallback.
            return M::listPayload(enumOr(p[0], ListKind::clipboard), wire::readStringListEnding(p, 1).items);
        case Kind::listSelect:
            if (p.size() < 2) return tooShort(p);
            return M::listSelect(enumOr(p[0], ListKind::clipboard), p[1]);
        case Kind::keyCombo:
            if (p.size() < 6) return tooShort(p);
            // The six bytes tested above cover the key code at 0 to 1 and the modifiers at 2 to 5;
            // the label begins right behind them.
            return M::keyCombo(
                {wire::readUInt16(p, 0), ShortcutModifiers(wire::readUInt32(p, 2)), wire::readFirstString(p, 6)});
        case Kind::frontmostApp:
            return readFrontmostApp(p);
        case Kind::inputSource:
            if (p.empty()) return tooShort(p);
            return M::inputSource({flagAt(p, 0), wire::readFirstString(p, 1)});
        case Kind::appIcon:
            return readAppIcon(p);
        case Kind::requestAppIcon: {
            auto list = wire::readStringListEnding(p, 0);
            if (list.items.empty()) return tooShort(p);
            return M::requestAppIcon(std::move(list.items.front()));
        }
        // Stricter than `requestAppIcon`: an empty status text is refused as well as a missing
        // one.
        case Kind::displayStatus: {
            auto list = wire::readStringListEnding(p, 0);
            if (list.items.empty() || list.items.front().empty()) return tooShort(p);
            return M::displayStatus(std::move(list.items.front()));
        }
        case Kind::appLanguage:
            return readRawText(p, &M::appLanguage);
        case Kind::displayMirrorFit:
            return readRawText(p, &M::displayMirrorFit);
        case Kind::touchBarState: {
            // The touch bar readers return their own results, so a failure is passed on unchanged
            // and the value is moved out only after the test.
            auto state = readTouchBarState(p);
            if (!state) return state.error();
            return M::touchBarState(std::move(state).value());
        }
        case Kind::touchBarCommand: {
            auto command = readTouchBarCommand(p);
            if (!command) return command.error();
            return M::touchBarCommand(std::move(command).value());
        }
        case Kind::audioSpectrum:
            return readAudioSpectrum(p);
        case Kind::volumeState:
            // Four bytes of level and one flag byte at offset 4.
            if (p.size() < 5) return tooShort(p);
            return M::volumeState(wire::readFloat(p, 0), flagAt(p, 4));
        case Kind::displayService:
            return readChannel(p, &M::displayService);
        case Kind::audioChannel:
            return readChannel(p, &M::audioChannel);
        case Kind::displayCursorChannel:
            if (p.size() < 2) return tooShort(p);
            return M::displayCursorChannel(wire::readUInt16(p, 0));
        case Kind::gestureTap: {
            if (p.size() < 5) return tooShort(p);
            const auto gesture = platform::fromRaw<GestureTapKind>(p[0]);
            // No fallback here: a gesture byte other than 1 or 2 fails the whole message, where a
            // default would turn it into a tap the user did not make.
            if (!gesture) return LumaroError::malformedFrame();
            return M::gestureTap({*gesture, wire::readUInt32(p, 1), wire::readFirstString(p, 5)});
        }
        case Kind::displayCaptureMode:
            if (p.empty()) return tooShort(p);
            return M::displayCaptureMode(enumOr(p[0], DisplayWire::missing));
        case Kind::displayNotice:
            if (p.empty()) return tooShort(p);
            return M::displayNotice(flagAt(p, 0), wire::readFirstString(p, 1));

        case Kind::shortcutsCenter:
            return readJsonMessage(p, &M::shortcutsCenter);
        case Kind::identityHello:
            return readJsonMessage(p, &M::identityHello);
        case Kind::identityProof:
            return readJsonMessage(p, &M::identityProof);
        case Kind::pairingRequest:
            return readJsonMessage(p, &M::pairingRequest);
        case Kind::pairingResult:
            return readJsonMessage(p, &M::pairingResult);
        case Kind::trustRevoke:
            return readJsonMessage(p, &M::trustRevoke);
        case Kind::sessionTerminated:
            return readJsonMessage(p, &M::sessionTerminated);
        case Kind::pairingPrompt:
            return readJsonMessage(p, &M::pairingPrompt);
        case Kind::pairingApply:
            return readJsonMessage(p, &M::pairingApply);
        case Kind::pairingDecision:
            return readJsonMessage(p, &M::pairingDecision);
        case Kind::transferSync:
            return readJsonMessage(p, &M::transferSync);
        case Kind::transfer:
            return readTransfer(p);
    }
    // Reached when `kind` holds a value with no case, for example one cast from a raw byte by a
    // direct caller. `decode` filters raw bytes through `kindFromRaw` before it gets here.
    return LumaroError::unknownMessageType(static_cast<uint8_t>(kind));
}

bool encode(const LumaroMessage& message, Bytes& out) {
    // `out` may already hold earlier frames, so every position below is counted from this offset.
    const size_t start = out.size();
    ByteWriter w(std::move(out));
    // The length is not known until the payload is written, so four zero bytes hold its place.
    w.u32(0).u8(static_cast<uint8_t>(message.kind()));
    writePayload(message, w);
    out = std::move(w).bytes();
    // Counts the kind byte and the payload but not the length field. A `touchDelta` appended to 20
    // existing bytes ends at 33, so n = 33 - 20 - 4 = 9: one kind byte and two floats.
    const uint64_t n = out.size() - start - 4;
    if (n > std::numeric_limits<uint32_t>::max()) {
        // Cuts off just this frame and leaves the earlier ones in place. The log line names the
        // kind only, not the content.
        out.resize(start);
        LumaroGestureLog::write("[链路] 消息过大，无法成帧，已丢弃：" + std::string(name(message.kind())));
        return false;
    }
    // Big-endian, highest byte first; each cast keeps the low eight bits. For n = 300 the bytes
    // are 0, 0, 1, 44.
    out[start] = static_cast<uint8_t>(n >> 24);
    out[start + 1] = static_cast<uint8_t>(n >> 16);
    out[start + 2] = static_cast<uint8_t>(n >> 8);
    out[start + 3] = static_cast<uint8_t>(n);
    return true;
}

Bytes encode(const LumaroMessage& message) {
    Bytes out;
    // The returned flag can be ignored: on refusal the buffer is cut back to its starting size,
    // which is zero here.
    encode(message, out);
    return out;
}

LumaroResult<LumaroMessage> decode(std::span<const uint8_t> frame) {
    // Must come before `frame[4]` is read. A frame of exactly five bytes passes with an empty
    // payload, which is all that kinds such as `openTap` need.
    if (frame.size() < kHeaderBytes) return LumaroError::malformedFrame();
    const uint8_t raw = frame[4];
    const auto kind = kindFromRaw(raw);
    if (!kind) return LumaroError::unknownMessageType(raw);
    // The payload is a view into the caller's buffer, not a copy, so that buffer must stay
    // unchanged until this returns.
    return readPayload(*kind, frame.subspan(kHeaderBytes));
}

}  // namespace MessageCodec
