#pragma once

#include <filesystem>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "l10n/LMEnglishTable.h"

// Finds every fixed text that code passes to LMText or LMFormat and checks that the English
// table covers it, so a text added without its English row fails the build's tests.
struct TextCoverage {
    struct ShownText {
        std::string text;
        std::string file;  // relative to the scanned root
        int line = 0;
        bool operator==(const ShownText&) const = default;
        friend void PrintTo(const ShownText& shown, std::ostream* os) {
            *os << shown.file << ":" << shown.line << " \"" << quoted(shown.text) << "\"";
        }
    };

    struct Report {
        // Keys that have no row, with every place that passes them.
        std::vector<std::pair<std::string, std::vector<std::string>>> missing;
        // One line per row whose English text breaks its key's placeholders or line breaks.
        std::vector<std::string> badRows;
        bool ok() const { return missing.empty() && badRows.empty(); }
        // Ready to paste: one `{"key", ""},` line per missing key, then the bad rows.
        std::string describe() const;
    };

    // The literal first argument of every LMText( / LMFormat( / LMShown( call in one source
    // text: string literals decoded (escapes, raw strings, adjacent pieces joined), comments and
    // other literals skipped. A call whose argument is not only literals has no fixed text.
    static std::vector<ShownText> findInSource(std::string_view source, const std::string& file);
    // The same over every C/C++ source and header under `root`, in path order.
    static std::vector<ShownText> findInTree(const std::filesystem::path& root);

    // The calls that findInSource passes over: `text` is the first argument's source, its
    // whitespace runs folded into one space. Their texts reach the lookup unseen, so each one
    // must be known to carry only data or texts marked with LMShown.
    static std::vector<ShownText> findIndirectInSource(std::string_view source, const std::string& file);
    static std::vector<ShownText> findIndirectInTree(const std::filesystem::path& root);

    // "%@", "%d", "%%" and the unfilled log conversions "%lld", "%.0f", "%.1f", "%.2f", in order.
    static std::vector<std::string> placeholders(std::string_view text);

    // Keys whose English text may reorder (not drop) its placeholders.
    static const std::set<std::string, std::less<>>& reorderedKeys();

    static Report check(const std::vector<ShownText>& texts, std::span<const LMEnglishTable::Row> rows);

    // A text written as a C++ literal body, so a report line can be pasted into the table.
    static std::string quoted(std::string_view text);
};
