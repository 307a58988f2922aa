/*
 * Builds the text of a decode failure: the name of its code with the value in parentheses, or the
 * bare word malformedFrame, which also covers a code outside the enum.
 */
#include "core/protocol/LumaroError.h"

std::string LumaroError::description() const {
    switch (code_) {
        case Code::unknownMessageType:
            return "unknownMessageType(" + std::to_string(value_) + ")";
        case Code::payloadTooShort:
            return "payloadTooShort(" + std::to_string(value_) + ")";
        case Code::unknownCommandAction:
            return "unknownCommandAction(" + std::to_string(value_) + ")";
        case Code::malformedFrame:
            return "malformedFrame";
    }
    return "malformedFrame";
}
