/*
 * Turns document kinds into wire text and back, and into localised words. The reverse lookup
 * searches through the forward mapping, so each wire string is written once and both directions
 * agree.
 */
#include "core/protocol/MessagePayloads.h"

#include "l10n/LMText.h"

std::string_view rawValue(FrontmostDocumentKind kind) {
    switch (kind) {
        case FrontmostDocumentKind::unknown:
            return "unknown";
        case FrontmostDocumentKind::text:
            return "text";
        case FrontmostDocumentKind::sheet:
            return "sheet";
        case FrontmostDocumentKind::slide:
            return "slide";
    }
    // Reached only by a value outside the listed kinds.
    return "unknown";
}

std::optional<FrontmostDocumentKind> frontmostDocumentKindFromRaw(std::string_view text) {
    // The match is exact and case-sensitive; a kind left out of `EnumCases` would never be found.
    for (FrontmostDocumentKind kind : platform::allCases<FrontmostDocumentKind>()) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

std::string displayName(FrontmostDocumentKind kind) {
    switch (kind) {
        case FrontmostDocumentKind::unknown:
            return "";
        case FrontmostDocumentKind::text:
            return LMText("文字");
        case FrontmostDocumentKind::sheet:
            return LMText("表格");
        case FrontmostDocumentKind::slide:
            return LMText("演示");
    }
    return "";
}
