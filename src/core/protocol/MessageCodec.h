#pragma once

#include <cstdint>
#include <span>

#include "core/protocol/ByteBuffer.h"
#include "core/protocol/LumaroError.h"
#include "core/protocol/LumaroMessage.h"

// One message as one frame and back: a big-endian 32-bit length N, the kind byte and N - 1
// payload bytes. The only place where payload bytes are laid out. Stateless; safe from any
// thread.
namespace MessageCodec {

// The complete frame. A record the JSON writer refuses (a non-finite time) is left out of its
// payload, so the peer rejects that frame. A payload too large for the 32-bit length (never
// produced by this program) gives an empty frame, which sends nothing.
Bytes encode(const LumaroMessage& message);
// Appends the frame to `out`; returns false (and appends nothing) for the oversized case.
bool encode(const LumaroMessage& message, Bytes& out);

// Reads one complete frame, length prefix included; the length field itself is not
// consulted, since the caller has already cut the frame to it. Bytes after the fields a
// kind reads are ignored.
LumaroResult<LumaroMessage> decode(std::span<const uint8_t> frame);

// Payload only (no length, no kind byte), for the records' own tests and tools.
void writePayload(const LumaroMessage& message, ByteWriter& out);
LumaroResult<LumaroMessage> readPayload(LumaroMessage::Kind kind, std::span<const uint8_t> payload);

}  // namespace MessageCodec
