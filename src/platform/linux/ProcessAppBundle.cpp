#include <cstdint>
#include <span>

#include "platform/AppBundle.h"
#include "platform/Files.h"
#include "platform/HostInfo.h"
#include "platform/PropertyList.h"

namespace platform {

std::optional<std::map<std::string, std::string>> ProcessAppBundle::readInfo(const std::string& folder) {
    const auto bytes = files::readFile(files::joinPath(folder, "Info.plist"), plist::kMaxReadBytes);
    if (!bytes) return std::nullopt;
    const auto value = plist::read(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
    if (!value || !value->is_object()) return std::nullopt;
    std::map<std::string, std::string> texts;
    for (const auto& [key, v] : value->items()) {
        if (v.is_string()) texts.emplace(key, v.get<std::string>());
    }
    return texts;
}

std::optional<std::string> ProcessAppBundle::path() const {
    const std::string folder = files::parentPath(host::applicationPath());
    if (!files::exists(files::joinPath(folder, "Info.plist"))) return std::nullopt;
    return folder;
}

std::optional<std::string> ProcessAppBundle::textValue(const std::string& key) const {
    const auto folder = path();
    if (!folder) return std::nullopt;
    const auto info = readInfo(*folder);
    if (!info) return std::nullopt;
    const auto it = info->find(key);
    if (it == info->end()) return std::nullopt;
    return it->second;
}

}  // namespace platform
