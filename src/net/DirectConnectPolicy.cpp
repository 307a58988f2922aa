/*
 * Reads typed addresses into a host and port, and sorts and merges lists of addresses, without
 * opening a connection or keeping state between calls. parse() strips the decoration around the
 * text, then takes one of three routes by its brackets and its number of colons;
 * isValidHostToken() checks the host on each, and parsePort() reads a port where one is written.
 * classifyMacAddresses() divides interface addresses into LAN and overlay lists with the help of
 * dottedNumbers(), while mergedCandidateHosts() orders the hosts to try.
 */
#include "net/DirectConnectPolicy.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>
#include <memory>

namespace DirectConnectPolicy {

namespace {

// The platform's white space and line breaks: separators, tab to carriage return, NEL.
bool isWhitespace(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isLetter(UChar32 c) {
    const int8_t type = u_charType(c);
    return type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_TITLECASE_LETTER ||
           type == U_MODIFIER_LETTER || type == U_OTHER_LETTER;
}

// Wider than the ASCII digits: "½" and full-width digits count too, so a caller that needs a value
// must still parse the text.
bool isNumber(UChar32 c) { return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The user-perceived characters of a text, each as its own text.
std::vector<icu::UnicodeString> characters(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the text is cut by code points, so a letter and its combining
    // accent become two entries.
    if (U_FAILURE(status) || !it) {
        for (int32_t i = 0; i < text.length();) {
            const int32_t next = text.moveIndex32(i, 1);
            out.emplace_back(text, i, next - i);
            i = next;
        }
        return out;
    }
    it->setText(text);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        out.emplace_back(text, start, end - start);
    }
    return out;
}

bool characterIsWhitespace(const icu::UnicodeString& character) {
    return character.length() > 0 && isWhitespace(character.char32At(0));
}

// Steps by whole code points, so a surrogate pair is never cut in half. A text of nothing but
// white space comes back empty.
icu::UnicodeString trimmed(const icu::UnicodeString& text) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && isWhitespace(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start) {
        const int32_t before = text.moveIndex32(end, -1);
        if (!isWhitespace(text.char32At(before))) break;
        end = before;
    }
    return icu::UnicodeString(text, start, end - start);
}

std::string trimmed(std::string_view text) { return utf8(trimmed(unicode(text))); }

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement isn't searched again. `from`
    // must not be empty, because an empty text is found at every position and the loop would not
    // end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isValidHostToken(std::string_view token, bool isIPv6) {
    const auto chars = characters(unicode(token));
    // The limit counts user-perceived characters, not bytes.
    if (chars.empty() || chars.size() > 253) return false;
    for (const auto& c : chars) {
        if (characterIsWhitespace(c)) return false;
        if (c == u"/" || c == u"@" || c == u"?" || c == u"#") return false;
    }
    if (!isIPv6) return true;
    // Brackets or several colons led here, so a text such as "[tablet]" is refused for having no
    // colon.
    if (token.find(':') == std::string_view::npos) return false;
    for (const auto& c : chars) {
        // The '%' lets a zone through, as in "fe80::1%en0". Only the characters are checked, not
        // the grouping of the address.
        if (c == u":" || c == u"." || c == u"%") continue;
        const UChar32 first = c.char32At(0);
        if (!isLetter(first) && !isNumber(first)) return false;
    }
    return true;
}

std::optional<uint16_t> parsePort(std::string_view text) {
    const auto chars = characters(unicode(text));
    if (chars.empty()) return std::nullopt;
    for (const auto& c : chars) {
        // Refuses signs and spaces. Full-width digits pass this test, but from_chars below reads
        // ASCII digits only and refuses them.
        if (!isNumber(c.char32At(0))) return std::nullopt;
    }
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // "65535" is the highest port taken; "0" and "65536" are refused.
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Counts the full-width colon too, because parse() calls this before it replaces them.
size_t countColons(std::string_view text) {
    size_t count = 0;
    for (const auto& c : characters(unicode(text))) {
        if (c == u":" || c == u"：") ++count;
    }
    return count;
}

// A piece read as a signed decimal integer (an optional sign, then ASCII digits).
std::optional<int64_t> readSigned(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty()) return std::nullopt;
    // The sign is already gone, so this refuses a second one: in "--5" from_chars would otherwise
    // accept the remaining "-5".
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return negative ? -value : value;
}

// Pieces between dots read as numbers; empty pieces and pieces that do not read are dropped.
std::vector<int64_t> dottedNumbers(std::string_view ip) {
    std::vector<int64_t> out;
    while (true) {
        const size_t dot = ip.find('.');
        if (const auto value = readSigned(ip.substr(0, dot))) out.push_back(*value);
        if (dot == std::string_view::npos) break;
        ip.remove_prefix(dot + 1);
    }
    return out;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return unicode(a).caseCompare(unicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace

std::string Target::displayString() const {
    std::string out = host;
    // Brackets keep the port apart from the address: "fe80::1" with a port of 9000 becomes
    // "[fe80::1]:9000". A host that already has its bracket is left alone.
    if (host.find(':') != std::string::npos && !startsWith(host, "[")) out = "[" + host + "]";
    // The default port is left out, so parse() restores it only when given `defaultPort` as its
    // fallback.
    if (port != defaultPort) out += ":" + std::to_string(port);
    return out;
}

std::optional<Target> parse(std::string_view input, uint16_t fallbackPort) {
    std::string text = trimmed(input);
    if (text.empty()) return std::nullopt;

    for (std::string_view scheme : {"tcp://", "http://", "https://"}) {
        bool matches = text.size() >= scheme.size();
        for (size_t i = 0; matches && i < scheme.size(); ++i) {
            const char c = text[i];
            matches = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == scheme[i];
        }
        if (matches) {
            text.erase(0, scheme.size());
            break;
        }
    }
    while (!text.empty() && text.back() == '/') text.pop_back();
    // Removing the scheme and slashes can bare new white space or leave nothing at all.
    text = trimmed(text);
    if (text.empty()) return std::nullopt;

    if (startsWith(text, "[")) {
        replaceAll(text, "］", "]");
        replaceAll(text, "】：", "]:");
        const size_t close = text.find(']');
        if (close == std::string::npos) return std::nullopt;
        // In "[fe80::1]:8080" the bracket closes at index 8, so the seven characters from index 1
        // are the host.
        const std::string host = trimmed(std::string_view(text).substr(1, close - 1));
        if (!isValidHostToken(host, true)) return std::nullopt;
        std::string rest = text.substr(close + 1);
        replaceAll(rest, "：", ":");
        rest = trimmed(rest);
        if (rest.empty()) return Target{host, fallbackPort};
        // Only a port may follow the bracket, and a bare colon is refused rather than given the
        // fallback port.
        if (rest.front() != ':') return std::nullopt;
        const auto port = parsePort(std::string_view(rest).substr(1));
        if (!port) return std::nullopt;
        return Target{host, *port};
    }

    // Two colons can't be host and port, so the whole text is the address: "fe80::1:8080" takes
    // the fallback port. Writing a port after such an address needs the brackets.
    if (countColons(text) >= 2) {
        replaceAll(text, "：", ":");
        if (!isValidHostToken(text, true)) return std::nullopt;
        return Target{text, fallbackPort};
    }
    replaceAll(text, "：", ":");
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        if (!isValidHostToken(text, false)) return std::nullopt;
        return Target{text, fallbackPort};
    }
    // Both sides are trimmed, so "tablet : 8080" works. An empty side is refused, as in ":8080" or
    // "tablet:".
    const std::string host = trimmed(std::string_view(text).substr(0, colon));
    const std::string portText = trimmed(std::string_view(text).substr(colon + 1));
    if (!isValidHostToken(host, false)) return std::nullopt;
    const auto port = parsePort(portText);
    if (!port) return std::nullopt;
    return Target{host, *port};
}

std::vector<std::string> mergedCandidateHosts(const std::vector<std::string>& lanHosts,
                                              const std::optional<std::string>& directHost,
                                              bool connectedViaDirectHost) {
    const std::string direct = trimmed(directHost.value_or(""));
    // Without a direct host the LAN list is returned untouched, with its empty entries and
    // repeats.
    if (direct.empty()) return lanHosts;
    std::vector<std::string> out;
    const auto contains = [&](const std::string& host) {
        for (const auto& existing : out) {
            if (equalIgnoringCase(existing, host)) return true;
        }
        return false;
    };
    // The address that already works goes first, otherwise last. With LAN hosts "a" and "b" and
    // the direct host "B", a direct connection gives "B", "a"; without one the result is "a", "b",
    // as case is ignored.
    if (connectedViaDirectHost) out.push_back(direct);
    for (const auto& host : lanHosts) {
        if (!host.empty() && !contains(host)) out.push_back(host);
    }
    if (!connectedViaDirectHost && !contains(direct)) out.push_back(direct);
    return out;
}

bool shouldAttemptDirectFallback(bool enabled, const std::optional<Target>& target, bool usbActive,
                                 bool tcpConnectedOrConnecting, bool hasFreshBonjourResult) {
    // The direct address is a last resort: a USB link, a TCP link that is up or being dialled, or
    // a fresh Bonjour result each rules it out.
    return enabled && target && !usbActive && !tcpConnectedOrConnecting && !hasFreshBonjourResult;
}

bool isCGNATAddress(std::string_view ip) {
    const auto n = dottedNumbers(ip);
    return n.size() == 4 && n[0] == 100 && n[1] >= 64 && n[1] <= 127;
}

bool isLikelyOverlayIPv4(std::string_view ip) {
    const auto n = dottedNumbers(ip);
    // Turns away IPv6 as well: "fe80::1" yields no numbers.
    if (n.size() != 4) return false;
    return !(n[0] == 198 && (n[1] == 18 || n[1] == 19));
}

ClassifiedAddresses classifyMacAddresses(const std::vector<std::pair<std::string, std::string>>& addresses,
                                         uint16_t port) {
    // Both lists hold name prefixes, so "lo" covers "lo0" and "utun" covers "utun3".
    static constexpr std::array<std::string_view, 9> kSkippedInterfaces = {"lo",     "awdl",   "llw", "gif", "stf",
                                                                           "bridge", "pdp_ip", "ap",  "anpi"};
    static constexpr std::array<std::string_view, 8> kOverlayInterfaces = {"utun", "ipsec", "feth", "zt",
                                                                           "wg",   "tun",   "tap",  "ppp"};
    const uint16_t effectivePort = port == 0 ? defaultPort : port;
    ClassifiedAddresses out;
    const auto add = [](std::vector<std::string>& list, const std::string& entry) {
        // Repeats are dropped by exact text, and the first one keeps its place.
        for (const auto& existing : list) {
            if (existing == entry) return;
        }
        list.push_back(entry);
    };
    const auto hasPrefix = [](std::string_view name, auto& prefixes) {
        for (auto prefix : prefixes) {
            if (startsWith(name, prefix)) return true;
        }
        return false;
    };
    for (const auto& [name, rawAddress] : addresses) {
        const std::string address = trimmed(rawAddress);
        // Loopback, link-local and "0." addresses are dropped on any interface.
        if (address.empty() || startsWith(address, "127.") || startsWith(address, "169.254.") ||
            startsWith(address, "0.")) {
            continue;
        }
        // Tested before the address is looked at, so a skipped interface adds nothing even with an
        // address in the shared range.
        if (hasPrefix(name, kSkippedInterfaces)) continue;
        const std::string entry =
            effectivePort == defaultPort ? address : address + ":" + std::to_string(effectivePort);
        if (hasPrefix(name, kOverlayInterfaces) || isCGNATAddress(address)) {
            if (isLikelyOverlayIPv4(address)) add(out.overlay, entry);
            // An overlay address that fails the test above lands in neither list; it must not fall
            // through to the LAN one.
            continue;
        }
        add(out.lan, entry);
    }
    return out;
}

}  // namespace DirectConnectPolicy
