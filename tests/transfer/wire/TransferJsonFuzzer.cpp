// Feeds arbitrary text to the transfer JSON readers. A header that reads must write and
// read back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transfer/wire/TransferHistory.h"
#include "transfer/wire/TransferPacket.h"
#include "transfer/wire/TransferSyncPacket.h"

namespace {

template <class Record>
void roundTrip(std::string_view text) {
    auto record = Record::fromJSONText(text);
    if (!record) return;
    auto written = record->jsonText();
    if (!written) std::abort();  // every decoded time is finite
    auto again = Record::fromJSONText(*written);
    if (!again || !(*again == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip<TransferPacket>(text);
    roundTrip<TransferSyncPacket>(text);
    roundTrip<TransferHistoryManifest>(text);
    if (auto manifest = TransferHistoryManifest::fromJSONText(text)) {
        (void)manifest->entriesForRestore(100, INT64_MAX);
        (void)manifest->entriesForRestore(3, 10);
    }
    return 0;
}
