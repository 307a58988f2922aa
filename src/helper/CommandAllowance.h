#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvix {

// Who may make the helper kill and start a live app. Any device on the local network may send
// commands, so a restart of an app that is answering is taken only from the tablet linked to it
// (the app names it in a file), or from anyone while no tablet is linked; and each address acts
// at most once a minute. A device may hold many addresses, so the callers that are not the
// linked tablet also act at most once a minute all together; the linked tablet's own minute is
// apart from theirs, so they cannot use it up. Starting an app that is not running needs no
// allowance.
class CommandAllowance {
public:
    static constexpr double interval = 60.0;
    // Addresses remembered at once; past it the oldest act is forgotten first.
    static constexpr size_t maxRemembered = 256;

    enum class Verdict { acts, notTheLinkedTablet, tooSoon, othersTooSoon };

    // What the linked-tablet file says.
    struct Linked {
        std::vector<std::string> addresses;  // of the linked tablets that have one
        // A tablet is linked, also one over USB or the peer-to-peer link, which has no address.
        bool any = false;

        bool names(const std::string& caller) const;
    };

    // A restart of a live, answering app asked by `caller`. Counts as the caller's act when it
    // acts.
    Verdict mayRestartLive(const std::string& caller, const Linked& linked, double now);
    // Any other kill and start (a hung app, a port that no longer answers), by anyone. Counts as
    // the caller's act when it acts.
    Verdict mayAct(const std::string& caller, const Linked& linked, double now);
    // Seconds since the caller's last act, when it had one within the minute.
    std::optional<double> sinceLastAct(const std::string& caller, double now) const;
    // Seconds since the last act of a caller that was not the linked tablet, within the minute.
    std::optional<double> sinceOthersActed(double now) const;

    // The address in one form whatever its spelling: IPv4-mapped IPv6 as IPv4, no IPv6 scope;
    // nothing when the text is no address.
    static std::optional<std::string> normalised(std::string_view address);
    // The addresses of the linked-tablet file, one a line; lines that are no address are left out.
    static std::vector<std::string> parseLinked(std::string_view text);
    // The whole file: any line that is not blank says a tablet is linked, also one that names no
    // address ("usb", "peer-to-peer", or a kind a newer app writes).
    static Linked readLinked(std::string_view text);

private:
    void forgetOld(double now);

    std::map<std::string, double> lastActAt_;
    std::optional<double> othersActedAt_;
};

}  // namespace corvix
