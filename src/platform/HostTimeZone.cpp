/*
 * Has ICU detect the host's zone and copies its identifier out as UTF-8; the unique_ptr frees the
 * zone object ICU hands over.
 */
#include "platform/HostTimeZone.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace platform {

std::string hostTimeZoneIdentifier() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone) return "Etc/Unknown";
    icu::UnicodeString id;
    zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

}  // namespace platform
