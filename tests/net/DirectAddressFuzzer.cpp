// Typed addresses and interface lists of any content: the policies give an answer, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/DirectConnectPolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto target = DirectConnectPolicy::parse(text, 57325)) {
        (void)target->displayString();
        (void)DirectConnectPolicy::mergedCandidateHosts({text, "a.local"}, target->host, size % 2 == 0);
    }
    const size_t half = size / 2;
    (void)DirectConnectPolicy::classifyMacAddresses({{text.substr(0, half), text.substr(half)}},
                                                    static_cast<uint16_t>(size));
    (void)DirectConnectPolicy::isCGNATAddress(text);
    return 0;
}
