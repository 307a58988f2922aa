#pragma once

#include <cstdint>
#include <span>

#include "core/protocol/ByteBuffer.h"
#include "core/protocol/LumaroError.h"
#include "touchbar/wire/TouchBarCommand.h"
#include "touchbar/wire/TouchBarState.h"

// The bytes of the two Touch Bar messages, payload only (no frame). The snapshot is a fixed
// head, an extended weather block, a playback section behind the marker 0x4D and a Universal
// Control section behind 0x55; older peers stop after any of them, so the reader takes
// defaults for what is missing and fails only on a head shorter than 6 bytes.
namespace TouchBarPayloads {

inline constexpr uint8_t playbackMarker = 0x4D;          // 'M'
inline constexpr uint8_t universalControlMarker = 0x55;  // 'U'
inline constexpr size_t maxForecastDays = 7;

}  // namespace TouchBarPayloads

void writeTouchBarState(const TouchBarState& state, ByteWriter& out);
LumaroResult<TouchBarState> readTouchBarState(std::span<const uint8_t> payload);

void writeTouchBarCommand(const TouchBarCommand& command, ByteWriter& out);
LumaroResult<TouchBarCommand> readTouchBarCommand(std::span<const uint8_t> payload);
