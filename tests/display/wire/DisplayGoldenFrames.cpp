/*
 * Holds the expected bytes of the display messages in two constant tables, one per direction type.
 * Each row pairs a message built by its factory function with hex text that starts with the op
 * byte, and spaces in the text only separate the fields. Tests compare encode against the text and
 * decode against the message, so a change to a layout has to be made here by hand as well.
 */
#include "display/wire/DisplayGoldenFrames.h"

// Floats as typed: 0.25 3E800000, 0.5 3F000000, 0.75 3F400000, 1 3F800000, -1.5 BFC00000,
// 2.5 40200000, -0.125 BE000000, 0.1 3DCCCCCD, -0.3 BE99999A.
const std::vector<ControlRow>& controlGoldenRows() {
    using C = DisplayControl;
    // Built once on the first call, and the returned reference stays valid afterwards. Rows are in
    // op order, with touchDrag twice to cover its optional dtMs, where 0010 is 16. Keep
    // renderStats as the seventh row, since a test takes it by index 6.
    static const std::vector<ControlRow> rows = {
        {"start", C::start(2732, 2048, 60), "01 0AAC 0800 3C"},
        {"stop", C::stop(), "02"},
        {"pointerMove", C::pointerMove(0.25f, 0.75f), "03 3E800000 3F400000"},
        {"button", C::button(1, true), "04 01 01"},
        {"scroll", C::scroll(-1.5f, 2.5f), "05 BFC00000 40200000"},
        {"pointerGain", C::pointerGain(1.0f), "06 3F800000"},
        {"renderStats",
         C::renderStats(
             {60, 59, 1, 2, 16, 33, 120, 0x0000'0123'4567'89ABull, 0x0102'0304'0506'0708ull, 0xFFFF'FFFF'FFFF'FFFEull}),
         "07 0000003C 0000003B 00000001 00000002 0010 0021 0078"
         " 00000123456789AB 0102030405060708 FFFFFFFFFFFFFFFE"},
        {"hello", C::hello(true), "08 01"},
        {"pinch", C::pinch(-0.125f), "09 BE000000"},
        {"grabStart", C::grabStart(), "0A"},
        {"grabEnd", C::grabEnd(), "0B"},
        {"mediaVolume", C::mediaVolume(-1), "0C FF"},
        {"mediaSeek", C::mediaSeek(3), "0D 03"},
        {"spaceSwitch", C::spaceSwitch(false), "0E 00"},
        {"missionControl", C::missionControl(), "0F"},
        {"touchDrag", C::touchDrag(2, 0.5f, 0.1f), "10 02 3F000000 3DCCCCCD"},
        {"touchDrag with dtMs", C::touchDrag(1, 0.5f, 0.1f, 16), "10 01 3F000000 3DCCCCCD 0010"},
        {"doubleClick", C::doubleClick(0.5f, 0.5f), "11 3F000000 3F000000"},
        {"touchHold", C::touchHold(1.0f, 0.0f), "12 3F800000 00000000"},
        {"touchDown", C::touchDown(-0.3f, 0.25f), "13 BE99999A 3E800000"},
        {"touchUp", C::touchUp(0.75f, 1.0f), "14 3F400000 3F800000"},
        {"touchLock", C::touchLock(0.25f, 0.5f), "15 3E800000 3F000000"},
        {"hotZoneConfig", C::hotZoneConfig(24, 12), "16 18 0C"},
        {"appExpose", C::appExpose(), "17"},
        {"tripleClick", C::tripleClick(0.1f, 0.75f), "18 3DCCCCCD 3F400000"},
        {"pencilTap", C::pencilTap(), "19"},
        {"wifiKeepAwake", C::wifiKeepAwake(), "1A"},
    };
    return rows;
}

const std::vector<DownlinkRow>& downlinkGoldenRows() {
    using D = DisplayDownlink;
    // The cursorShape rows show its three forms: without an image the bytes end after the hotspot
    // fields, an empty image adds a zero length, and a filled one adds 00000004 and its four
    // bytes.
    static const std::vector<DownlinkRow> rows = {
        {"cursor", D::cursor(0.5f, 0.25f), "01 3F000000 3E800000"},
        {"screen", D::screen(2732, 2048), "02 0AAC 0800"},
        {"cursorShape arrow", D::cursorShape(DisplayCursorShapeID::arrow, 0, 0, 0, 0), "03 00 0000 0000 0000 0000"},
        {"cursorShape with image", D::cursorShape(5, 32, 32, 4, 6, DisplayWire::Bytes{0x89, 0x50, 0x4E, 0x47}),
         "03 05 0020 0020 0004 0006 00000004 89504E47"},
        {"cursorShape empty image", D::cursorShape(7, 16, 16, 0, 0, DisplayWire::Bytes{}),
         "03 07 0010 0010 0000 0000 00000000"},
        {"screenLock", D::screenLock(true), "04 01"},
    };
    return rows;
}
