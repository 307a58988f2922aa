#include "core/protocol/WireEncoding.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace wire {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `bad` set to the length of the
// maximal subpart to replace (at least 1).
size_t sequenceLength(const uint8_t* s, size_t size, size_t i, size_t& bad) {
    const uint8_t b0 = s[i];
    bad = 1;
    if (b0 < 0x80) return 1;
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 == 0xE0) {
        need = 2, lo = 0xA0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
        need = 2;
    } else if (b0 == 0xED) {
        need = 2, hi = 0x9F;
    } else if (b0 == 0xF0) {
        need = 3, lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        need = 3;
    } else if (b0 == 0xF4) {
        need = 3, hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= size) return 0;
        const uint8_t b = s[i + k];
        const uint8_t l = k == 1 ? lo : 0x80;
        const uint8_t h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        bad = k + 1;
    }
    return need + 1;
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
struct TextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

// Byte offsets of every user-perceived character boundary, 0 and the end included.
std::vector<size_t> characterBoundaries(std::string_view text) {
    std::vector<size_t> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, TextCloser> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> it(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_SUCCESS(status)) ubrk_setUText(it.get(), ut.get(), &status);
    if (U_FAILURE(status)) {
        // Without ICU's rules fall back to code points, which still never splits one.
        for (size_t i = 0; i < text.size(); ++i) {
            if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) out.push_back(i);
        }
        out.push_back(text.size());
        return out;
    }
    for (int32_t b = ubrk_first(it.get()); b != UBRK_DONE; b = ubrk_next(it.get())) {
        out.push_back(static_cast<size_t>(b));
    }
    if (out.empty() || out.back() != text.size()) out.push_back(text.size());
    return out;
}

}  // namespace

std::string cutToWireLength(std::string_view text) {
    if (text.size() <= kMaxStringBytes) return std::string(text);
    const std::vector<size_t> bounds = characterBoundaries(text);
    size_t count = bounds.size() - 1;
    while (count > 0 && bounds[count] > kMaxStringBytes) {
        count -= count <= 3 ? 1 : count / 4;
    }
    return std::string(text.substr(0, bounds[count]));
}

void appendStringList(const std::vector<std::string>& strings, ByteWriter& out) {
    const size_t k = std::min(strings.size(), kMaxListStrings);
    out.u8(static_cast<uint8_t>(k));
    for (size_t i = 0; i < k; ++i) {
        const std::string& s = strings[i];
        if (s.size() <= kMaxStringBytes) {
            out.u16(static_cast<uint16_t>(s.size())).raw(s);
        } else {
            const std::string cut = cutToWireLength(s);
            out.u16(static_cast<uint16_t>(cut.size())).raw(cut);
        }
    }
}

void appendSingleString(std::string_view text, ByteWriter& out) {
    appendStringList({std::string(text)}, out);
}

int16_t tenths(double value) {
    const double scaled = value * 10.0;
    if (std::isnan(scaled)) return 0;
    const double rounded = std::round(scaled);  // halves away from zero
    if (rounded >= 32767.0) return 32767;
    if (rounded <= -32768.0) return -32768;
    return static_cast<int16_t>(rounded);
}

void appendTenths(double value, ByteWriter& out) { out.i16(tenths(value)); }

StringListRead readStringListEnding(Payload payload, size_t offset) {
    StringListRead r;
    if (offset >= payload.size()) {
        r.end = offset;
        return r;
    }
    const size_t n = payload[offset];
    size_t p = offset + 1;
    for (size_t i = 0; i < n; ++i) {
        if (payload.size() - p < 2) break;
        const size_t len = readUInt16(payload, p);
        if (payload.size() - p - 2 < len) {
            p += 2;
            break;
        }
        std::string_view s(reinterpret_cast<const char*>(payload.data() + p + 2), len);
        if (isValidUtf8(s)) r.items.emplace_back(s);
        p += 2 + len;
    }
    r.end = p;
    return r;
}

std::string readFirstString(Payload payload, size_t offset) {
    StringListRead r = readStringListEnding(payload, offset);
    return r.items.empty() ? std::string() : std::move(r.items.front());
}

uint16_t readUInt16(Payload payload, size_t offset) {
    if (offset > payload.size() || payload.size() - offset < 2) return 0;
    return static_cast<uint16_t>((payload[offset] << 8) | payload[offset + 1]);
}

uint32_t readUInt32(Payload payload, size_t offset) {
    if (offset > payload.size() || payload.size() - offset < 4) return 0;
    return (uint32_t{payload[offset]} << 24) | (uint32_t{payload[offset + 1]} << 16) |
           (uint32_t{payload[offset + 2]} << 8) | uint32_t{payload[offset + 3]};
}

int16_t readInt16(Payload payload, size_t offset) {
    return static_cast<int16_t>(readUInt16(payload, offset));
}

float readFloat(Payload payload, size_t offset) {
    return std::bit_cast<float>(readUInt32(payload, offset));
}

double readTenths(Payload payload, size_t offset) { return readInt16(payload, offset) / 10.0; }

void appendJsonBlock(const std::string& json, ByteWriter& out) {
    out.u32(static_cast<uint32_t>(json.size())).raw(json);
}

LumaroResult<JsonBlockRead> readJsonBlock(Payload payload) {
    const auto found = static_cast<int64_t>(payload.size());
    if (payload.size() < 4) return LumaroError::payloadTooShort(found);
    const uint64_t j = readUInt32(payload, 0);
    if (payload.size() - 4 < j) return LumaroError::payloadTooShort(found);
    JsonBlockRead r;
    r.text = std::string_view(reinterpret_cast<const char*>(payload.data() + 4), j);
    r.end = 4 + j;
    return r;
}

bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    size_t bad = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t n = sequenceLength(s, text.size(), i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repairedUtf8(Payload bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t bad = 0;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = sequenceLength(bytes.data(), bytes.size(), i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
            i += n;
        }
    }
    return out;
}

}  // namespace wire
