/*
 * Splits an absolute address by hand into scheme, host, path and the remainder, and can rebuild it
 * with a longer path. Nothing is percent-decoded.
 */
#include "update/UpdateURL.h"

namespace update {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<UpdateURL> UpdateURL::parse(std::string_view text) {
    // Unsigned, so bytes above 0x7f pass instead of comparing as negative.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    }
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    UpdateURL url;
    for (char c : text.substr(0, colon)) {
        if (!(isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
        url.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    // The host runs to the first of these characters, so a port stays part of it.
    const size_t hostEnd = rest.find_first_of("/?#");
    url.host = std::string(rest.substr(0, hostEnd));
    if (url.host.empty()) return std::nullopt;
    rest = hostEnd == std::string_view::npos ? std::string_view{} : rest.substr(hostEnd);
    const size_t pathEnd = rest.find_first_of("?#");
    url.path = std::string(rest.substr(0, pathEnd));
    if (pathEnd != std::string_view::npos) url.rest = std::string(rest.substr(pathEnd));
    return url;
}

std::string UpdateURL::withPathSuffix(std::string_view suffix) const {
    return scheme + "://" + host + path + std::string(suffix) + rest;
}

}  // namespace update
