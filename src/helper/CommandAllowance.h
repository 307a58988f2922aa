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
// (the app names its address in a file), or from anyone while no tablet is linked; and each
// address acts at most once a minute. Starting an app that is not running needs no allowance.
class CommandAllowance {
public:
    static constexpr double interval = 60.0;
    // Addresses remembered at once; past it the oldest act is forgotten first.
    static constexpr size_t maxRemembered = 256;

    enum class Verdict { acts, notTheLinkedTablet, tooSoon };

    // A restart of a live, answering app asked by `caller`; `linked` holds the addresses of the
    // tablets linked to it (empty: none). Counts as the caller's act when it acts.
    Verdict mayRestartLive(const std::string& caller, const std::vector<std::string>& linked, double now);
    // Any other kill and start (a hung app, a port that no longer answers), by anyone. Counts as
    // the caller's act when it acts.
    Verdict mayAct(const std::string& caller, double now);
    // Seconds since the caller's last act, when it had one within the minute.
    std::optional<double> sinceLastAct(const std::string& caller, double now) const;

    // The address in one form whatever its spelling: IPv4-mapped IPv6 as IPv4, no IPv6 scope;
    // nothing when the text is no address.
    static std::optional<std::string> normalised(std::string_view address);
    // The addresses of the linked-tablet file, one a line; lines that are no address are left out.
    static std::vector<std::string> parseLinked(std::string_view text);

private:
    void forgetOld(double now);

    std::map<std::string, double> lastActAt_;
};

}  // namespace corvix
