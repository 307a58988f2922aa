#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/LumaroMessage.h"

// The console line the dispatcher writes for a handled message while "LUMARO_DEBUG" is set:
// "[Lumaro] recv " and the case with its values. Texts from the tablet are escaped; key
// events and key combinations name only what happens, never the key, so nothing typed on the
// tablet reaches the console.
namespace InboundDebugLine {

// Nothing for the cases that write no line. `accessibilityTrusted` goes into the line of a
// touch-pad move.
std::optional<std::string> describe(const LumaroMessage& message, bool accessibilityTrusted = false);

// Case names as the log writes them.
std::string_view caseName(SystemAction action);
std::string_view caseName(ListKind kind);
std::string_view caseName(TransferOp op);
std::string_view caseName(KeyAction action);
std::string_view caseName(TileAction action);
std::string_view caseName(WindowExposeAction action);
// The command's case, and its values in parentheses with their labels.
std::string describe(const TouchBarCommand& command);
// The shortest decimal text that reads back as the same float.
std::string shortest(float value);

}  // namespace InboundDebugLine
