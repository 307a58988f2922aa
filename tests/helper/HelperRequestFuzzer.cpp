// Everything a peer's request bytes go through before the command runs: the parse, the command
// lookup, the escaped log text and the reply encoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "helper/HelperLog.h"
#include "helper/HelperRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvix;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto request = HelperRequest::parse(bytes);
    if (!request.is_object()) __builtin_trap();
    const auto command = HelperRequest::command(request);
    if (const auto text = HelperRequest::commandText(request)) {
        const std::string logged = escapedForLog(*text);
        for (const char c : logged) {
            if (c == '\n' || c == '\r') __builtin_trap();
        }
        // Only the exact names are commands.
        const auto named = *text == "status"    ? HelperCommand::status
                           : *text == "resume"  ? HelperCommand::resume
                           : *text == "restart" ? HelperCommand::restart
                                                : HelperCommand::unknown;
        if (command != named) __builtin_trap();
    }
    const std::string raw = escapedForLog(bytes);
    if (raw.find('\n') != std::string::npos) __builtin_trap();
    // A request echoed back must still encode: the encoder never throws out.
    (void)HelperRequest::encodeReply(nlohmann::json{{"echo", request}});
    return 0;
}
