#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/AppUpdateFeed.h"

// The feed body comes from a server; parsing and weighing it must never crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (auto info = update::AppUpdateFeed::parse(body)) {
        (void)update::AppUpdateFeed::decision("1.2.3", *info);
        (void)info->oneLineNotes();
    }
    (void)update::AppVersion(body).isEmpty();
    return 0;
}
