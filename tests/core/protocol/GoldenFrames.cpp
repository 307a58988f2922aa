/*
 * Builds the table of sample messages and their expected wire bytes that tests compare against.
 * Small byte helpers turn hex text, plain text and JSON text into byte vectors; build() pairs them
 * with messages made from fixed field values, and frames() runs build() once and hands out the
 * same table afterwards. The bytes are spelled out separately from the message, so a value changed
 * in a sample record must also be changed in the text of its row. Multi-byte numbers are
 * big-endian, and a frame's leading length leaves out its own four bytes.
 */
#include "GoldenFrames.h"

#include "support/HexBytes.h"

namespace golden {

Bytes hex(std::string_view text) { return hexBytes(text); }

// Copies the characters as they are, without a terminator or length prefix, so non-ASCII text
// yields its several UTF-8 bytes.
Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Joins the parts in argument order; an empty part adds nothing, and no parts give an empty
// result.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The identityProof text {"signature":"AAE="} has 20 characters, so with no trailing bytes j is 20
// (00 00 00 14), n is 25 (00 00 00 19) and the whole result is 29 bytes long.
Bytes jsonFrame(uint8_t kind, std::string_view json, const Bytes& after) {
    const size_t j = json.size();
    // One kind byte and four bytes of JSON length come before the text, and both count towards the
    // frame length, as do the trailing bytes.
    const size_t n = 1 + 4 + j + after.size();
    // The frame length, the kind byte, then the JSON length, as they lie on the wire.
    // clang-format off
    Bytes out = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                 static_cast<uint8_t>(n >> 8),  static_cast<uint8_t>(n),
                 kind,
                 static_cast<uint8_t>(j >> 24), static_cast<uint8_t>(j >> 16),
                 static_cast<uint8_t>(j >> 8),  static_cast<uint8_t>(j)};
    // clang-format on
    out.insert(out.end(), json.begin(), json.end());
    // The raw bytes follow the JSON with no length of their own: they are counted in n but not in
    // j, so their size is what remains of the frame after the JSON.
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

namespace {

using M = LumaroMessage;

// The touchBarState row spells out this state byte by byte. Fields not set here keep their
// defaults and still show up in that row, such as the absent focus mode.
TouchBarState sampleTouchBarState() {
    TouchBarState s;
    s.wifiOn = true;
    s.weatherValid = true;
    s.weatherIsDay = false;
    s.canSeek = true;
    s.airDrop = AirDropMode::everyone;
    s.weatherCode = 3;
    // Temperatures and wind travel as whole tenths in two bytes: 21.5 becomes 215, which is 00 D7.
    s.temperatureC = 21.5;
    s.cityName = "SH";
    s.humidity = 40;
    s.windKph = 12.3;
    // A negative value checks the sign: -1.5 becomes -15, written in two's complement as FF F1.
    s.apparentC = -1.5;
    // One forecast day gives a day count of 01, then code 61 as 3D, 25.0 as 250 (00 FA) and 18.5
    // as 185 (00 B9).
    s.forecast = {WeatherDay{61, 25.0, 18.5}};
    s.playback.valid = true;
    s.playback.isPlaying = true;
    s.playback.sourceBundleID = "a";
    s.playback.title = "t";
    // Durations are whole seconds in two bytes, so 200 is 00 C8 and the 11 elapsed seconds below
    // are 00 0B.
    s.playback.durationSec = 200;
    s.playback.elapsedSec = 11;
    s.universalControl = UniversalControlState::allowed;
    return s;
}

// Gives 24 different rising values, so a band that is lost, repeated or out of place changes the
// bytes. The row carries the count as 18 hex, ahead of the other settings and the bands 01 to 18.
std::vector<uint8_t> bandsOneTo24() {
    std::vector<uint8_t> b;
    for (uint8_t i = 1; i <= 24; ++i) b.push_back(i);
    return b;
}

// Prepares the records that need several fields, then lists the rows. Those records go through
// JSON, so defaults left unset here appear in the expected text too.
std::vector<Frame> build() {
    // The expected JSON has protocolVersion 1 from the default and no model key, because model is
    // not set.
    IdentityHello hello;
    hello.deviceID = "D";
    hello.displayName = "iPad";
    hello.role = PeerRole::ipad;
    // These byte strings appear as Base64: 01 02 03 needs no padding and gives AQID, while the two
    // nonce bytes 00 01 give AAE= with one padding sign.
    hello.publicKey = {0x01, 0x02, 0x03};
    hello.nonce = {0x00, 0x01};
    hello.signature = {0x07, 0x08, 0x09};
    hello.appVersion = "1.0";
    hello.trustsRecipient = true;

    TransferPacket chunk;
    chunk.op = TransferOp::fileChunk;
    chunk.id = "T1";
    chunk.senderName = "iPad";
    chunk.source = "ipad";
    // A half is exact in binary floating point, so the expected text can end in .5 with no
    // rounding digits.
    chunk.sentAt = 1700000000.5;
    chunk.fileName = "a.txt";
    // The slash is written as \/ in the JSON. The raw string literal keeps the backslash, so it
    // counts as a byte of the JSON length.
    chunk.mimeType = "text/plain";
    chunk.totalBytes = 3;
    // Must agree with the three raw bytes 61 62 63 that the row sends after the JSON.
    chunk.chunkBytes = 3;

    // The count matches the single entry and newestAt matches that entry's time, so the record is
    // consistent in itself.
    TransferSyncPacket sync;
    sync.op = TransferSyncOp::state;
    sync.newestAt = 1700000000;
    sync.count = 1;
    sync.entries = {TransferSyncEntry{"E1", 1700000000, "mac", "hi"}};

    // Only op is set, so the row also pins the defaults: ok is true, message is empty, items is an
    // empty array, and absent optionals leave no key.
    ShortcutsCenterEnvelope list;
    list.op = "list";

    // A row is a label, the message and its bytes. In touchDelta the length 9 is the kind byte
    // plus two four-byte floats, 1.5 being 3F C0 00 00. Most strings have a two-byte length that
    // counts UTF-8 bytes, so 中 is 00 03 E4 B8 AD; appLanguage and displayMirrorFit have none,
    // their text filling the rest of the frame. Kinds passed to jsonFrame are decimal, the hex
    // rows show them in hex: 38 is 26 hex and falls between 21 and 27.
    return {
        {"touchDelta", M::touchDelta({1.5f, -2.0f}), hex("00 00 00 09 00 3F C0 00 00 C0 00 00 00")},
        {"mouseButton", M::mouseButton({1, KeyAction::up}), hex("00 00 00 03 01 01 01")},
        {"scrollDelta", M::scrollDelta({0.5f, -0.25f}), hex("00 00 00 09 02 3F 00 00 00 BE 80 00 00")},
        {"keyEvent", M::keyEvent({4, KeyAction::down}), hex("00 00 00 04 03 00 04 00")},
        {"switchInputSource", M::switchInputSource(), hex("00 00 00 01 04")},
        {"pinch", M::pinch(1.0f), hex("00 00 00 05 05 3F 80 00 00")},
        {"swipeTwoFingerHorizontal", M::swipeTwoFingerHorizontal(true), hex("00 00 00 02 06 01")},
        {"threeFingerTap", M::threeFingerTap(), hex("00 00 00 01 07")},
        {"threeFingerSwipeUp", M::threeFingerSwipeUp(), hex("00 00 00 01 08")},
        {"threeFingerSwipeDown", M::threeFingerSwipeDown(), hex("00 00 00 01 09")},
        {"threeFingerSwipeHorizontal", M::threeFingerSwipeHorizontal(false), hex("00 00 00 02 0A 00")},
        {"openTap", M::openTap(), hex("00 00 00 01 0B")},
        {"rotateTwoFinger", M::rotateTwoFinger(true), hex("00 00 00 02 0C 01")},
        {"threeFingerWindowDrag", M::threeFingerWindowDrag(false), hex("00 00 00 02 0D 00")},
        {"haptic", M::haptic(HapticStyle::heavy), hex("00 00 00 02 0E 02")},
        {"tripleTap", M::tripleTap(), hex("00 00 00 01 0F")},
        {"ping", M::ping(0x01020304), hex("00 00 00 05 10 01 02 03 04")},
        {"pong", M::pong(7), hex("00 00 00 05 11 00 00 00 07")},
        {"cursorPosition", M::cursorPosition({0.25f, 1.0f}), hex("00 00 00 09 12 3E 80 00 00 3F 80 00 00")},
        {"systemAction", M::systemAction(SystemAction::lockScreen), hex("00 00 00 02 13 03")},
        {"requestList", M::requestList(ListKind::focusModes), hex("00 00 00 02 14 04")},
        {"listPayload", M::listPayload(ListKind::clipboard, {"ab", "中"}),
         hex("00 00 00 0C 15 01 02 00 02 61 62 00 03 E4 B8 AD")},
        {"listPayload empty", M::listPayload(ListKind::switchableApps, {}), hex("00 00 00 03 15 00 00")},
        {"listSelect", M::listSelect(ListKind::installedApps, 9), hex("00 00 00 03 16 02 09")},
        {"volumeHold", M::volumeHold(true), hex("00 00 00 02 17 01")},
        {"keyCombo", M::keyCombo({0x24, ShortcutModifiers{ShortcutModifiers::command, ShortcutModifiers::shift}, "S"}),
         hex("00 00 00 0B 18 00 24 00 12 00 00 01 00 01 53")},
        {"frontmostApp", M::frontmostApp({"a.b", "N", FrontmostDocumentKind::sheet}),
         hex("00 00 00 11 19 03 00 03 61 2E 62 00 01 4E 00 05 73 68 65 65 74")},
        {"requestFrontmostApp", M::requestFrontmostApp(), hex("00 00 00 01 1A")},
        {"inputSource", M::inputSource({true, "拼音"}), hex("00 00 00 0B 1B 01 01 00 06 E6 8B BC E9 9F B3")},
        {"appIcon", M::appIcon("x", {0x89, 0x50}), hex("00 00 00 0B 1C 01 00 01 78 00 00 00 02 89 50")},
        {"requestAppIcon", M::requestAppIcon("com.a"), hex("00 00 00 09 1D 01 00 05 63 6F 6D 2E 61")},
        {"touchBarState", M::touchBarState(sampleTouchBarState()),
         hex("00 00 00 2C 1E"
             "01 39 02 03 00 D7"  // version, flags, AirDrop, weather code, 21.5 °C
             "01 00 02 53 48"     // city
             "01 00 00"           // no focus mode
             "28 00 7B FF F1 01"  // humidity 40, wind 12.3, feels -1.5, one day
             "3D 00 FA 00 B9"     // code 61, 25.0 / 18.5
             "4D 01 01"           // playback: playing, valid
             "03 00 01 61 00 01 74 00 00"
             "00 C8 00 0B"  // 200 s, 11 s
             "55 01")},     // Universal Control allowed
        {"touchBarCommand", M::touchBarCommand(TouchBarCommand::TileWindow{TileAction::rightHalf}),
         hex("00 00 00 03 1F 07 01")},
        {"audioSpectrum", M::audioSpectrum(AudioSpectrum(bandsOneTo24(), 10, 200, true, 120)),
         hex("00 00 00 1E 20 18 0A C8 01 78"
             "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18")},
        {"audioSpectrumRequest", M::audioSpectrumRequest(true), hex("00 00 00 02 21 01")},
        {"shortcutsCenter", M::shortcutsCenter(list),
         jsonFrame(38, R"({"items":[],"message":"","ok":true,"op":"list"})")},
        {"volumeSet", M::volumeSet(0.5f), hex("00 00 00 05 27 3F 00 00 00")},
        {"volumeState", M::volumeState(0.75f, true), hex("00 00 00 06 28 3F 40 00 00 01")},
        {"displayRequest", M::displayRequest(), hex("00 00 00 01 29")},
        {"displayService", M::displayService(50000, {"10.0.0.2"}),
         hex("00 00 00 0E 2A C3 50 01 00 08 31 30 2E 30 2E 30 2E 32")},
        {"displayStatus", M::displayStatus("ok"), hex("00 00 00 06 2B 01 00 02 6F 6B")},
        {"gestureTap", M::gestureTap({GestureTapKind::threeFingerTap, 0x100000, "key:36:0"}),
         hex("00 00 00 11 2C 02 00 10 00 00 01 00 08 6B 65 79 3A 33 36 3A 30")},
        {"modifierState", M::modifierState(0x00120200), hex("00 00 00 05 2D 00 12 02 00")},
        {"displayCursorChannel", M::displayCursorChannel(50001), hex("00 00 00 03 2E C3 51")},
        {"displayClosed", M::displayClosed(), hex("00 00 00 01 2F")},
        {"displayCaptureMode", M::displayCaptureMode(DisplayWire::CaptureMode::virtual_), hex("00 00 00 02 30 01")},
        {"audioChannel", M::audioChannel(0x1234, {}), hex("00 00 00 04 31 12 34 00")},
        {"identityHello", M::identityHello(hello),
         jsonFrame(50, R"({"appVersion":"1.0","deviceID":"D","displayName":"iPad","nonce":"AAE=",)"
                       R"("protocolVersion":1,"publicKey":"AQID","role":2,"signature":"BwgJ",)"
                       R"("trustsRecipient":true})")},
        {"identityProof", M::identityProof({{0x00, 0x01}}), jsonFrame(51, R"({"signature":"AAE="})")},
        {"pairingRequest", M::pairingRequest({"4321", {0x01, 0x02, 0x03}}),
         jsonFrame(52, R"({"code":"4321","requestNonce":"AQID"})")},
        {"pairingResult", M::pairingResult({PairingStatus::approved, 3, {0x01}, ""}),
         jsonFrame(53, R"({"attemptsLeft":3,"message":"","requestNonce":"AQ==","status":0})")},
        {"trustRevoke", M::trustRevoke({"M-1", ""}), jsonFrame(54, R"({"reason":"","targetDeviceID":"M-1"})")},
        {"sessionTerminated",
         M::sessionTerminated({SessionTerminationReason::replacedByOtherClient, "另一台设备接管了这台 Mac"}),
         jsonFrame(55, R"({"message":"另一台设备接管了这台 Mac","reason":3})")},
        {"pairingPrompt", M::pairingPrompt({{0xFB, 0xFF}, "Studio"}),
         jsonFrame(59, R"({"hostName":"Studio","nonce":"+\/8="})")},
        {"transfer", M::transfer(chunk, {0x61, 0x62, 0x63}),
         jsonFrame(56,
                   R"({"chunkBytes":3,"fileName":"a.txt","id":"T1","mimeType":"text\/plain","offset":0,)"
                   R"("op":2,"senderName":"iPad","sentAt":1700000000.5,"source":"ipad","text":"",)"
                   R"("totalBytes":3})",
                   hex("61 62 63"))},
        {"bootAutoLock", M::bootAutoLock(true), hex("00 00 00 02 39 01")},
        {"micWanted", M::micWanted(false), hex("00 00 00 02 3A 00")},
        {"displayNotice", M::displayNotice(true, "锁"), hex("00 00 00 08 3C 01 01 00 03 E9 94 81")},
        {"pairingApply", M::pairingApply({{0x01}, "D2", "n", "", "", "", 1700000000.25}),
         jsonFrame(61, R"({"appVersion":"","deviceID":"D2","displayName":"n","fingerprint":"","model":"",)"
                       R"("requestID":"AQ==","requestedAt":1700000000.25})")},
        {"pairingDecision", M::pairingDecision({PairingDecisionStatus::approved, {0x07, 0x08, 0x09}, "", 90}),
         jsonFrame(62, R"({"expiresIn":90,"message":"","requestID":"BwgJ","status":1})")},
        {"transferSync", M::transferSync(sync),
         jsonFrame(63, R"({"count":1,"entries":[{"at":1700000000,"id":"E1","source":"mac","text":"hi"}],)"
                       R"("newestAt":1700000000,"op":0})")},
        {"appLanguage", M::appLanguage("english"), hex("00 00 00 08 40 65 6E 67 6C 69 73 68")},
        {"displayMirrorFit", M::displayMirrorFit("fill"), hex("00 00 00 05 41 66 69 6C 6C")},
    };
}

}  // namespace

// The local static is built on the first call, which is thread-safe and also works when another
// source file calls this while its own globals are being initialised. The table is not changed
// afterwards, so callers may keep references to its rows.
const std::vector<Frame>& frames() {
    static const std::vector<Frame> all = build();
    return all;
}

}  // namespace golden
