/*
 * Builds DesktopActions with its outside effects replaced by lambdas and simulated objects that
 * belong to the test. The lambdas read their scripted answers, such as trusted, mute, lists and
 * openNamed, at the moment of the call, so a test may change them after the actions exist. What
 * the actions ask for piles up in vectors to be compared afterwards. The table and tiler are
 * handed over when the actions are made, so replacing either one takes another makeActions call.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/system/WindowTiler.h"
#include "platform/sim/RecordingKeyEventSink.h"
#include "platform/sim/SimWindowTable.h"
#include "platform/sim/VirtualExecutor.h"
#include "shortcuts/DesktopActions.h"
#include "support/LogCapture.h"

// The desktop actions over one simulated window table; sleeping moves the virtual clock, and
// every press is recorded (a test may make the front app react to it).
class DesktopActionsFixture : public ::testing::Test {
protected:
    // The defaulted comparison lets tests match single presses and whole vectors of them.
    struct Press {
        uint16_t keyCode;
        uint64_t flags;
        std::string label;
        bool operator==(const Press&) const = default;
    };

    // The lambdas capture this, so the result must not be used after the fixture is gone. Tests
    // that eject disks pass their own volumes.
    std::shared_ptr<DesktopActions> makeActions(std::shared_ptr<platform::Volumes> volumes = nullptr) {
        return DesktopActions::make({
            .clock = clock,
            .executor = executor,
            .ax = table,
            .workspace = table,
            .windows = table,
            .tiler = tiler,
            .volumes = std::move(volumes),
            .press =
                [this](uint16_t keyCode, uint64_t flags, const std::string& label) {
                    // Recorded before the reaction runs, so the list is already up to date when
                    // onPress changes the table. An empty onPress must be skipped, since calling
                    // an empty std::function throws.
                    presses.push_back({keyCode, flags, label});
                    if (onPress) onPress(keyCode, flags);
                },
            .isTrusted = [this] { return trusted; },
            .toggleMute = [this] { return mute; },
            .lockScreen = [this](const std::string& reason) { locks.push_back(reason); },
            .launchAndReport =
                [this](const std::string& path, const std::vector<std::string>& args, const std::string& label) {
                    // Keeps the path and the first argument only, as in "/usr/bin/systemctl
                    // suspend"; without arguments a trailing space remains.
                    launched.push_back(path + " " + (args.empty() ? "" : args[0]));
                    return "已启动「" + label + "」，跑完会再回一条结果";
                },
            .runProcess =
                [this](const std::string& path, const std::vector<std::string>& args, double timeout) {
                    processRuns.push_back(path + " " + (args.empty() ? "" : args[0]));
                    lastTimeout = timeout;
                    // An unscripted process run fails, so a test has to opt in to success. Opening
                    // by name or ID follows the same rule with -1.
                    return onProcess ? onProcess(path, args) : DesktopActions::Outcome{1, "no"};
                },
            .openByName =
                [this](const std::string& name) {
                    // The "-a" and "-b" prefixes let one list show attempts by name and by ID in
                    // the order they were made.
                    opened.push_back("-a " + name);
                    return openNamed ? openNamed(name) : DesktopActions::Outcome{-1, "找不到"};
                },
            .openByID =
                [this](const std::string& id) {
                    opened.push_back("-b " + id);
                    return openID ? openID(id) : DesktopActions::Outcome{-1, "找不到"};
                },
            .installedApps = [this] { return installed; },
            .appList = [this](const std::string& tag) -> std::optional<std::vector<std::string>> {
                auto it = lists.find(tag);
                // A tag with no entry gives nullopt, which stays distinct from a list that exists
                // but is empty.
                if (it == lists.end()) return std::nullopt;
                return it->second;
            },
            .sleep = [this](double seconds) { clock.advance(seconds); },
            .ownPID = kOwnPID,
        });
    }

    static constexpr int kOwnPID = 1;

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log;
    std::shared_ptr<platform::SimWindowTable> table = std::make_shared<platform::SimWindowTable>();
    platform::RecordingKeyEventSink keys;
    bool trusted = true;
    // Holds the state after toggling: true is muted, false is unmuted, and nullopt means the
    // device has no mute.
    std::optional<bool> mute = true;
    // Built from *table, so it must be declared after table and rebuilt whenever a test puts a new
    // table in place.
    std::shared_ptr<WindowTiler> tiler = std::make_shared<WindowTiler>(WindowTiler::Environment{
        *table, *table, *table, keys, [this] { return trusted; }, [this](double s) { clock.advance(s); }});
    std::vector<Press> presses;
    std::function<void(uint16_t, uint64_t)> onPress;
    std::vector<std::string> locks;
    std::vector<std::string> launched;
    std::vector<std::string> processRuns;
    double lastTimeout = 0;
    std::function<DesktopActions::Outcome(const std::string&, const std::vector<std::string>&)> onProcess;
    std::vector<std::string> opened;
    std::function<DesktopActions::Outcome(const std::string&)> openNamed;
    std::function<DesktopActions::Outcome(const std::string&)> openID;
    // Pairs of app ID and display name. A vector rather than a map, so two IDs can share one name.
    std::vector<std::pair<std::string, std::string>> installed;
    std::map<std::string, std::vector<std::string>> lists;
};
