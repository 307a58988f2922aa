#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/AppUpdateFeed.h"
#include "update/AppUpdateInstallerPolicy.h"
#include "update/UpdateURL.h"

// The feed body comes from a server; parsing it, weighing it and reading its address must
// never crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (auto info = update::AppUpdateFeed::parse(body)) {
        (void)update::AppUpdateFeed::decision("1.2.3", *info);
        (void)info->oneLineNotes();
        // The entry's address decides between the install and the browser.
        (void)update::AppUpdateInstallerPolicy::isDirectInstallSupported(info->downloadURL, "/opt/lumaro/bin", true);
        if (auto url = update::UpdateURL::parse(info->downloadURL)) (void)url->withPathSuffix(".sig");
    }
    (void)update::AppVersion(body).isEmpty();
    return 0;
}
