/*
 * Decides from the time of earlier acts and from the linked-tablet text whether a caller may kill
 * and start the app. Addresses are brought to one spelling first, so that text from a file and
 * text from a socket compare equal. mayRestartLive() adds the test for the linked tablet and
 * leaves the time limits to mayAct(), which alone records acts.
 */
#include "helper/CommandAllowance.h"

#include <algorithm>
#include <asio/ip/address.hpp>

namespace corvix {

std::optional<std::string> CommandAllowance::normalised(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(space) - first + 1);
    if (text.size() > 64) return std::nullopt;
    asio::error_code error;
    auto address = asio::ip::make_address(std::string(text), error);
    if (error) return std::nullopt;
    if (address.is_v6()) {
        auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
        // The scope names a local interface and is no part of the device's address; left in, the
        // same address could fail to match.
        v6.scope_id(0);
        return v6.to_string();
    }
    return address.to_string();
}

std::vector<std::string> CommandAllowance::parseLinked(std::string_view text) {
    std::vector<std::string> addresses;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (auto address = normalised(text.substr(0, end))) addresses.push_back(std::move(*address));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return addresses;
}

CommandAllowance::Linked CommandAllowance::readLinked(std::string_view text) {
    Linked linked;
    linked.addresses = parseLinked(text);
    // "usb" alone gives no address but sets `any`, and mayRestartLive() then turns every caller
    // away.
    linked.any = text.find_first_not_of(" \t\r\n") != std::string_view::npos;
    return linked;
}

bool CommandAllowance::Linked::names(const std::string& caller) const {
    // An empty or unreadable caller has no normal form and so is never named.
    const auto own = normalised(caller);
    return own && std::find(addresses.begin(), addresses.end(), *own) != addresses.end();
}

void CommandAllowance::forgetOld(double now) {
    std::erase_if(lastActAt_, [now](const auto& entry) { return now - entry.second >= interval; });
    // Runs before the new act is stored, so making room at 256 keeps the map within the limit
    // afterwards.
    while (lastActAt_.size() >= maxRemembered) {
        lastActAt_.erase(std::min_element(lastActAt_.begin(), lastActAt_.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
}

std::optional<double> CommandAllowance::sinceLastAct(const std::string& caller, double now) const {
    const auto found = lastActAt_.find(caller);
    if (found == lastActAt_.end() || now - found->second >= interval) return std::nullopt;
    return now - found->second;
}

std::optional<double> CommandAllowance::sinceOthersActed(double now) const {
    if (!othersActedAt_ || now - *othersActedAt_ >= interval) return std::nullopt;
    return now - *othersActedAt_;
}

// Both limits are tested before anything is written, so a refused call does not lengthen the wait.
// If one unlinked caller acts at 10, another is refused at 30 and may act at 70. The map is keyed
// by `caller` as given, so it must arrive in its normalised form.
CommandAllowance::Verdict CommandAllowance::mayAct(const std::string& caller, const Linked& linked, double now) {
    if (sinceLastAct(caller, now)) return Verdict::tooSoon;
    const bool other = !linked.names(caller);
    if (other && sinceOthersActed(now)) return Verdict::othersTooSoon;
    forgetOld(now);
    lastActAt_[caller] = now;
    if (other) othersActedAt_ = now;
    return Verdict::acts;
}

CommandAllowance::Verdict CommandAllowance::mayRestartLive(const std::string& caller, const Linked& linked,
                                                           double now) {
    if (linked.any && !linked.names(caller)) return Verdict::notTheLinkedTablet;
    return mayAct(caller, linked, now);
}

}  // namespace corvix
