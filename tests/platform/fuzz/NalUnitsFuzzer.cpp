// The unit splitters of compressed video fed any bytes: a start-code buffer converts to
// length-prefixed form that splits back into the same units, and no input reads past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/VideoCompression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const auto units = platform::splitStartCodeUnits(bytes);
    const auto prefixed = platform::startCodesToLengthPrefixed(bytes);
    const auto back = platform::splitLengthPrefixedUnits(prefixed);
    if (!back || back->size() != units.size()) std::abort();
    for (size_t i = 0; i < units.size(); ++i) {
        if (!std::equal(units[i].begin(), units[i].end(), (*back)[i].begin(), (*back)[i].end())) std::abort();
    }
    (void)platform::splitLengthPrefixedUnits(bytes);
    return 0;
}
