#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which focus modes the system's assertions file says are on. Pure readers of the file's text.
struct DoNotDisturbAssertions {
    static constexpr const char* doNotDisturbModeIdentifier = "com.apple.donotdisturb.mode.default";

    // Nothing when the file's structure is not recognised; else whether a record names Do Not
    // Disturb.
    static std::optional<bool> isDoNotDisturbActive(std::string_view json);
    // The modes the records name, in record order, repeats kept, without empty ones and without
    // Do Not Disturb; empty when the structure is not recognised.
    static std::vector<std::string> otherActiveModeIdentifiers(std::string_view json);
    // Nothing when not recognised; else each mode the records name once, in order of appearance.
    static std::optional<std::vector<std::string>> activeModeIdentifiers(std::string_view json);
};

// One focus mode. `semanticType` is the system's kind of the mode, -1 for none.
struct FocusModeInfo {
    std::string identifier;
    std::string name;
    std::string symbolName;
    int64_t semanticType = -1;

    const std::string& id() const { return identifier; }
    bool isBuiltIn() const { return semanticType >= 0; }
    bool operator==(const FocusModeInfo&) const = default;
};

// The modes of the system's mode configuration file, their order and their one-line form.
struct FocusModeCatalog {
    // The modes the file lists, in catalogue order; empty on any failure.
    static std::vector<FocusModeInfo> decode(std::string_view json);
    // Do Not Disturb, Personal, Work, Sleep, the other system modes, then modes without a type;
    // within a rank by name, then identifier. Stable.
    static std::vector<FocusModeInfo> sorted(std::vector<FocusModeInfo> modes);
    static int sortRank(int64_t semanticType);
    static int sortRank(const FocusModeInfo& mode) { return sortRank(mode.semanticType); }
    // The system's name of a built-in type 0 to 7; nothing for any other.
    static std::optional<std::string> builtInName(int64_t semanticType);
    // identifier, name, symbol name and type, joined by tabs.
    static std::string encodeLine(const FocusModeInfo& mode);
    static std::optional<FocusModeInfo> decodeLine(std::string_view line);
};

// The strip's fixed cycle: off, Do Not Disturb, Work, off.
struct FocusModeCycle {
    static const std::vector<std::string>& identifiers();
    static std::string next(std::string_view after);
};
