#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace update {

// A version text made comparable. Never fails: unreadable text gives no or all-zero components.
class AppVersion {
public:
    explicit AppVersion(std::string_view text);

    const std::string& raw() const { return raw_; }
    const std::vector<int64_t>& components() const { return components_; }
    const std::string& description() const { return raw_; }
    // No component other than 0 (an empty list included).
    bool isEmpty() const;

    friend bool operator==(const AppVersion& a, const AppVersion& b) { return compare(a, b) == 0; }
    friend bool operator<(const AppVersion& a, const AppVersion& b) { return compare(a, b) < 0; }
    friend bool operator<=(const AppVersion& a, const AppVersion& b) { return compare(a, b) <= 0; }
    friend bool operator>(const AppVersion& a, const AppVersion& b) { return compare(a, b) > 0; }
    friend bool operator>=(const AppVersion& a, const AppVersion& b) { return compare(a, b) >= 0; }

private:
    // Missing positions count as 0, so 1.2 equals 1.2.0.
    static int compare(const AppVersion& a, const AppVersion& b);

    std::string raw_;
    std::vector<int64_t> components_;
};

// One entry of the update feed, its texts as the feed gave them.
struct AppUpdateInfo {
    std::string version;
    std::string notes;
    std::string downloadURL;
    std::optional<std::string> publishedAt;
    std::optional<std::string> minimumSystem;

    // The notes on one line, cut to `limit` user-perceived characters followed by "…".
    std::string oneLineNotes(size_t limit = 90) const;

    friend bool operator==(const AppUpdateInfo&, const AppUpdateInfo&) = default;
};

struct AppUpdateDecision {
    struct Newer {
        AppUpdateInfo info;
        friend bool operator==(const Newer&, const Newer&) = default;
    };
    struct UpToDate {
        friend bool operator==(const UpToDate&, const UpToDate&) = default;
    };
    struct RemoteOlder {
        friend bool operator==(const RemoteOlder&, const RemoteOlder&) = default;
    };
    std::variant<Newer, UpToDate, RemoteOlder> value;

    static AppUpdateDecision newer(AppUpdateInfo info) { return {Newer{std::move(info)}}; }
    static AppUpdateDecision upToDate() { return {UpToDate{}}; }
    static AppUpdateDecision remoteOlder() { return {RemoteOlder{}}; }
    friend bool operator==(const AppUpdateDecision&, const AppUpdateDecision&) = default;
};

struct AppUpdateFeed {
    // The entry of a feed body; nothing for anything but a JSON object with a usable version.
    static std::optional<AppUpdateInfo> parse(std::string_view body);
    static AppUpdateDecision decision(std::string_view current, const AppUpdateInfo& remote);
};

struct AppUpdateSchedule {
    static constexpr double checkInterval = 86'400;

    // Times in seconds on one clock.
    static bool isDue(std::optional<double> lastCheck, double now, double interval = checkInterval);
    static bool shouldNotify(std::string_view remoteVersion, const std::optional<std::string>& lastNotifiedVersion,
                             const std::optional<std::string>& skippedVersion);
};

}  // namespace update
