#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace update {

// An absolute address split just far enough for the updater's decisions.
struct UpdateURL {
    std::string scheme;  // lower-cased
    std::string host;
    std::string path;  // without query and fragment
    std::string rest;  // "?query#fragment" as given

    // Nothing unless the text is "scheme://host..." without white space or control characters.
    static std::optional<UpdateURL> parse(std::string_view text);
    // The same address with `suffix` added to its path.
    std::string withPathSuffix(std::string_view suffix) const;
};

}  // namespace update
