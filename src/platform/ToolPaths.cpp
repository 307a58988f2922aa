/*
 * Looks up which program to run for a system tool, in a table of replacements that one mutex
 * guards.
 */
#include "platform/ToolPaths.h"

#include "platform/Files.h"
#include "platform/Settings.h"

namespace platform {

std::string ToolPaths::resolve(const std::string& tool) const {
    std::lock_guard lock(mutex_);
    auto it = overrides_.find(tool);
    // A replacement is returned as it stands, neither resolved again nor checked to exist, and it
    // wins over the bash fallback below.
    if (it != overrides_.end()) return it->second;
    // Scripts written for a login zsh mostly run under bash too; where zsh is missing, bash.
    if (tool == "/bin/zsh" && !files::isExecutableFile(tool)) return "/bin/bash";
    return tool;
}

void ToolPaths::override(const std::string& tool, const std::string& replacement) {
    std::lock_guard lock(mutex_);
    overrides_[tool] = replacement;
}

void ToolPaths::clear() {
    std::lock_guard lock(mutex_);
    overrides_.clear();
}

void ToolPaths::loadOverrides(const Settings& settings) {
    auto dict = settings.dictionary(kSettingsKey);
    if (!dict) return;
    // override() takes the lock for each entry, so holding the non-recursive mutex here would
    // deadlock. Entries add to the table, and values that are not strings are skipped.
    for (auto it = dict->begin(); it != dict->end(); ++it) {
        if (it.value().is_string()) override(it.key(), it.value().get<std::string>());
    }
}

}  // namespace platform
