/*
 * Finds the Info.plist that belongs to the running program and reads text values from it. The
 * lookup starts at the folder holding the executable; textValue() also accepts an installed share
 * folder, while path() does not. The file is searched for and read again on each textValue() call.
 */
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
        // Values of other types are left out, so asking for a number or a list gives nothing, as
        // for a key that is absent.
        if (v.is_string()) texts.emplace(key, v.get<std::string>());
    }
    return texts;
}

std::optional<std::string> ProcessAppBundle::bundleFolder(const std::string& programFolder) {
    if (programFolder.empty() || !files::exists(files::joinPath(programFolder, "Info.plist"))) return std::nullopt;
    return programFolder;
}

std::optional<std::string> ProcessAppBundle::infoFolder(const std::string& programFolder) {
    if (auto bundle = bundleFolder(programFolder)) return bundle;
    if (programFolder.empty()) return std::nullopt;
    // The share folder is a sibling of the program's own: a program in /usr/bin is looked up under
    // /usr/share.
    const std::string installed = files::joinPath(files::parentPath(programFolder), "share/lumaro");
    if (!files::exists(files::joinPath(installed, "Info.plist"))) return std::nullopt;
    return installed;
}

std::optional<std::string> ProcessAppBundle::path() const {
    // Uses bundleFolder() and not infoFolder(), so a program whose Info.plist lies in the share
    // folder has texts but no bundle path.
    return bundleFolder(files::parentPath(host::applicationPath()));
}

std::optional<std::string> ProcessAppBundle::textValue(const std::string& key) const {
    const auto folder = infoFolder(files::parentPath(host::applicationPath()));
    if (!folder) return std::nullopt;
    const auto info = readInfo(*folder);
    if (!info) return std::nullopt;
    const auto it = info->find(key);
    if (it == info->end()) return std::nullopt;
    return it->second;
}

}  // namespace platform
