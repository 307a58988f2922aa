/*
 * Turns the tablet's control messages and the Mac's cursor messages into bytes and back. For
 * control messages, encoding writes the op byte and lets the held variant alternative pick its
 * `write` overload, while decoding uses the op byte to index a compile-time table of readers, each
 * guarded by a minimum length. The writer and reader of a case share one layout, so they have to
 * change together. The cursor messages are few and are handled by plain branches, with a shape's
 * optional image as their one variable-length part.
 */
#include "display/wire/DisplayControl.h"

#include <array>
#include <utility>

namespace {

using DisplayWire::readFloat;
using DisplayWire::readUInt16;
using DisplayWire::readUInt32;
using DisplayWire::readUInt64;
using platform::ByteWriter;
using Payload = std::span<const uint8_t>;
using C = DisplayControl;

bool flag(Payload p, size_t at) { return p[at] != 0; }

// One writer and one reader per case; the reader is only given payloads of at least the
// case's minimum length, so every field it reads is there.
template <DisplayControlOp O>
void write(const C::Bare<O>&, ByteWriter&) {}
template <DisplayControlOp O>
void write(const C::AtPoint<O>& v, ByteWriter& out) {
    out.f32(v.nx).f32(v.ny);
}
template <DisplayControlOp O>
void write(const C::Step<O>& v, ByteWriter& out) {
    // One signed byte; the reader casts it back, so a step of -1 travels as 0xFF and returns as
    // -1.
    out.i8(v.step);
}
void write(const C::Start& v, ByteWriter& out) { out.u16(v.width).u16(v.height).u8(v.fps); }
void write(const C::Button& v, ByteWriter& out) { out.u8(v.button).boolean(v.down); }
void write(const C::Scroll& v, ByteWriter& out) { out.f32(v.dx).f32(v.dy); }
void write(const C::PointerGain& v, ByteWriter& out) { out.f32(v.gain); }
// The field order is the wire layout: op byte 1, four counters 16, three gaps 6 and three times 24
// make the 47 bytes the reader requires.
void write(const C::RenderStats& v, ByteWriter& out) {
    out.u32(v.recv).u32(v.shown).u32(v.sbFail).u32(v.layerDropped);
    out.u16(v.gapP50ms).u16(v.gapP99ms).u16(v.gapMaxms);
    out.u64(v.lastEncodedMs).u64(v.lastRecvMs).u64(v.sentAtMs);
}
void write(const C::Hello& v, ByteWriter& out) { out.boolean(v.supportsHEVC); }
void write(const C::Pinch& v, ByteWriter& out) { out.f32(v.delta); }
void write(const C::SpaceSwitch& v, ByteWriter& out) { out.boolean(v.forward); }
void write(const C::TouchDrag& v, ByteWriter& out) {
    out.u8(v.phase).f32(v.nx).f32(v.ny);
    // Written last, so the fields before it keep their offsets whether or not it is there; its
    // presence shows only in the message length, 12 instead of 10.
    if (v.dtMs) out.u16(*v.dtMs);
}
void write(const C::HotZoneConfig& v, ByteWriter& out) { out.u8(v.corner).u8(v.edge); }

// Left undefined on purpose: a variant alternative without its own specialisation fails to compile
// when the tables below are built.
template <class T>
struct Reader;
template <DisplayControlOp O>
struct Reader<C::Bare<O>> {
    // `minimum` counts the op byte, and readers get the whole payload, so the first field sits at
    // offset 1.
    static constexpr size_t minimum = 1;
    static C::Bare<O> read(Payload) { return {}; }
};
template <DisplayControlOp O>
struct Reader<C::AtPoint<O>> {
    static constexpr size_t minimum = 9;
    static C::AtPoint<O> read(Payload p) { return {readFloat(p, 1), readFloat(p, 5)}; }
};
template <DisplayControlOp O>
struct Reader<C::Step<O>> {
    static constexpr size_t minimum = 2;
    static C::Step<O> read(Payload p) { return {static_cast<int8_t>(p[1])}; }
};
template <>
struct Reader<C::Start> {
    static constexpr size_t minimum = 6;
    static C::Start read(Payload p) { return {readUInt16(p, 1), readUInt16(p, 3), p[5]}; }
};
template <>
struct Reader<C::Button> {
    static constexpr size_t minimum = 3;
    static C::Button read(Payload p) { return {p[1], flag(p, 2)}; }
};
template <>
struct Reader<C::Scroll> {
    static constexpr size_t minimum = 9;
    static C::Scroll read(Payload p) { return {readFloat(p, 1), readFloat(p, 5)}; }
};
template <>
struct Reader<C::PointerGain> {
    static constexpr size_t minimum = 5;
    static C::PointerGain read(Payload p) { return {readFloat(p, 1)}; }
};
template <>
struct Reader<C::RenderStats> {
    static constexpr size_t minimum = 47;
    static C::RenderStats read(Payload p) {
        return {readUInt32(p, 1),  readUInt32(p, 5),  readUInt32(p, 9),  readUInt32(p, 13), readUInt16(p, 17),
                readUInt16(p, 19), readUInt16(p, 21), readUInt64(p, 23), readUInt64(p, 31), readUInt64(p, 39)};
    }
};
template <>
struct Reader<C::Hello> {
    static constexpr size_t minimum = 2;
    static C::Hello read(Payload p) { return {flag(p, 1)}; }
};
template <>
struct Reader<C::Pinch> {
    static constexpr size_t minimum = 5;
    static C::Pinch read(Payload p) { return {readFloat(p, 1)}; }
};
template <>
struct Reader<C::SpaceSwitch> {
    static constexpr size_t minimum = 2;
    static C::SpaceSwitch read(Payload p) { return {flag(p, 1)}; }
};
template <>
struct Reader<C::TouchDrag> {
    static constexpr size_t minimum = 10;
    static C::TouchDrag read(Payload p) {
        C::TouchDrag v{p[1], readFloat(p, 2), readFloat(p, 6), std::nullopt};
        // The two bytes at 10 and 11 must both be there; an 11-byte message still decodes, with
        // `dtMs` left empty.
        if (p.size() >= 12) v.dtMs = readUInt16(p, 10);
        return v;
    }
};
template <>
struct Reader<C::HotZoneConfig> {
    static constexpr size_t minimum = 3;
    static C::HotZoneConfig read(Payload p) { return {p[1], p[2]}; }
};

constexpr size_t kOps = std::variant_size_v<C::Value>;
// Adding an alternative stops the build here, as a reminder that the op enum, its `EnumCases`
// list, the writers and the readers have to grow with it.
static_assert(kOps == 26);

template <size_t I>
std::optional<DisplayControl> readCase(Payload p) {
    using T = std::variant_alternative_t<I, C::Value>;
    // The only length check for control messages; the readers index the payload without one of
    // their own. A 5-byte `start` stops here because it needs 6.
    if (p.size() < Reader<T>::minimum) return std::nullopt;
    return DisplayControl(Reader<T>::read(p));
}

template <size_t... I>
constexpr auto readTable(std::index_sequence<I...>) {
    // Expands to one function pointer per alternative in variant order, so slot i decodes op i +
    // 1.
    return std::array<std::optional<DisplayControl> (*)(Payload), kOps>{&readCase<I>...};
}
template <size_t... I>
constexpr auto minimumTable(std::index_sequence<I...>) {
    return std::array<size_t, kOps>{Reader<std::variant_alternative_t<I, C::Value>>::minimum...};
}
constexpr auto kReaders = readTable(std::make_index_sequence<kOps>{});
constexpr auto kMinimums = minimumTable(std::make_index_sequence<kOps>{});

// The variant's order is the op order; a slip would put fields under the wrong op byte.
static_assert(std::is_same_v<std::variant_alternative_t<15, C::Value>, C::TouchDrag>);
static_assert(std::is_same_v<std::variant_alternative_t<25, C::Value>, C::WifiKeepAwake>);
static_assert(kMinimums[6] == 47 && kMinimums[15] == 10 && kMinimums[0] == 6);

}  // namespace

// `op` must be a declared enumerator, since the index is not checked: `start`, op 1, reads slot 0
// and gives 6.
size_t DisplayControl::minimumLength(Op op) { return kMinimums[platform::rawValue(op) - 1]; }

DisplayWire::Bytes DisplayControl::encode() const {
    ByteWriter out;
    // The 2 spare bytes leave room for the `dtMs` of a `touchDrag`, the one case that can exceed
    // its minimum.
    out.reserve(kMinimums[value_.index()] + 2);
    out.u8(platform::rawValue(op()));
    std::visit([&](const auto& v) { write(v, out); }, value_);
    return std::move(out).bytes();
}

std::optional<DisplayControl> DisplayControl::decode(std::span<const uint8_t> payload) {
    if (payload.empty()) return std::nullopt;
    const uint8_t op = payload[0];
    // Has to come before the lookup: op 0 would otherwise index in front of the table and op 27
    // past its end.
    if (op < 1 || op > kOps) return std::nullopt;
    return kReaders[op - 1](payload);
}

DisplayWire::Bytes DisplayDownlink::encode() const {
    ByteWriter out;
    out.u8(platform::rawValue(op()));
    if (const auto* v = as<Cursor>()) {
        out.f32(v->nx).f32(v->ny);
    } else if (const auto* s = as<Screen>()) {
        out.u16(s->width).u16(s->height);
    } else if (const auto* c = as<CursorShape>()) {
        out.reserve(13 + (c->image ? c->image->size() : 0));
        out.u8(c->id).u16(c->width).u16(c->height).u16(c->hotX).u16(c->hotY);
        // The length goes out even for an empty image, giving 14 bytes instead of 10; this is how
        // the receiver tells an empty image from none.
        if (c->image) out.u32(static_cast<uint32_t>(c->image->size())).raw(*c->image);
    } else if (const auto* l = as<ScreenLock>()) {
        out.boolean(l->locked);
    }
    return std::move(out).bytes();
}

std::optional<DisplayDownlink> DisplayDownlink::decode(std::span<const uint8_t> p) {
    if (p.empty()) return std::nullopt;
    const auto op = platform::fromRaw<Op>(p[0]);
    if (!op) return std::nullopt;
    switch (*op) {
        case Op::cursor:
            if (p.size() < 9) return std::nullopt;
            return cursor(readFloat(p, 1), readFloat(p, 5));
        case Op::screen:
            if (p.size() < 5) return std::nullopt;
            return screen(readUInt16(p, 1), readUInt16(p, 3));
        case Op::cursorShape: {
            // Ten bytes end after the hot spot. Anything more has to hold the full 4-byte image
            // length, so 11 to 13 bytes mean a truncated length field.
            if (p.size() < 10 || (p.size() > 10 && p.size() < 14)) return std::nullopt;
            CursorShape shape{p[1],        readUInt16(p, 2), readUInt16(p, 4), readUInt16(p, 6), readUInt16(p, 8),
                              std::nullopt};
            if (p.size() >= 14) {
                // 64-bit, so a length near 2^32 cannot wrap past the check.
                const uint64_t length = readUInt32(p, 10);
                // Subtracting on the size side cannot go below zero, as at least 14 bytes are
                // present. In a 20-byte message a length of 6 passes and 7 is refused; with a
                // length of 4 the last two bytes are ignored.
                if (p.size() - 14 < length) return std::nullopt;
                shape.image = DisplayWire::Bytes(p.begin() + 14, p.begin() + 14 + static_cast<ptrdiff_t>(length));
            }
            return DisplayDownlink(std::move(shape));
        }
        case Op::screenLock:
            if (p.size() < 2) return std::nullopt;
            return screenLock(p[1] != 0);
    }
    return std::nullopt;
}
