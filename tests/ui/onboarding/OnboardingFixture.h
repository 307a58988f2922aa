/*
 * Gives the onboarding tests one place where the code under test is wired to state a test can
 * change. The callbacks handed to the decision, the permission model and the window controller
 * capture the fixture and read its members at call time, so flipping a flag takes effect at the
 * next check without rebuilding anything. The three objects are built on first use, and asking for
 * the window also builds the other two. Permission actions leave a trace in one ordered list, and
 * log queries first run the work still queued on the virtual executor.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DetachedProcess.h"
#include "platform/Settings.h"
#include "platform/sim/SimGlobalHotkeys.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "support/ScopedLocalization.h"
#include "ui/onboarding/MacOnboarding.h"
#include "ui/onboarding/MacOnboardingPermissions.h"
#include "ui/onboarding/MacOnboardingWindowController.h"
#include "ui/onboarding/RecordingOnboardingHost.h"

// Defaults that remember which keys were read and written.
class CountingSettings final : public platform::MemorySettings {
public:
    std::optional<nlohmann::json> object(const std::string& key) const override {
        // The key is recorded before the lookup, so a key with nothing stored under it still
        // counts as read.
        reads.insert(key);
        return MemorySettings::object(key);
    }
    void set(const std::string& key, nlohmann::json value) override {
        // A set keeps a key once however often it is written: it tells whether a key was touched,
        // not how many times.
        writes.insert(key);
        MemorySettings::set(key, std::move(value));
    }
    // Mutable because object() is const and still has to record.
    mutable std::set<std::string> reads;
    std::set<std::string> writes;
};

// The onboarding on a virtual clock: switchable permission checks, a recording window, a
// simulated keyboard and a fake process spawner, with the log captured.
class OnboardingFixture : public ::testing::Test {
protected:
    using LocalNetwork = MacOnboardingPermissions::LocalNetwork;

    // The order of declaration matters: the executor is built on the clock, the log on both, and
    // the localization on the executor's main queue. Members are destroyed in reverse, so each
    // goes before what it was built on.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture log{clock, executor};
    ScopedLocalization localization{executor.mainQueue()};
    CountingSettings settings;
    std::map<std::string, std::string> environmentValues;
    std::vector<std::string> arguments{"Lumaro"};
    bool screenGranted = false;
    bool accessibilityGranted = false;
    LocalNetwork network = LocalNetwork::unknown;
    bool serviceMissing = false;
    // Counts runs of the model's screen check only; the decision's own screen check leaves it
    // alone.
    int checkReads = 0;
    platform::FakeProcessSpawner spawner;
    platform::ToolPaths tools;
    int terminations = 0;
    RecordingOnboardingHost host;
    platform::SimGlobalHotkeys keys{true};
    std::vector<std::string> calls;  // the permission actions, in order
    // What opening a settings page answers: nothing while a settings window opens.
    std::optional<std::string> settingsMissing;

    // Declared last, so destroyed first: the controller goes before the model and the decision it
    // was built with, and all three before the members their callbacks read.
    std::unique_ptr<MacOnboarding> onboarding;
    std::unique_ptr<MacOnboardingPermissions> permissions;
    std::unique_ptr<MacOnboardingWindowController> controller;

    MacOnboarding& decision() {
        if (!onboarding) {
            onboarding = std::make_unique<MacOnboarding>(MacOnboarding::Environment{
                settings,
                [this](const std::string& name) -> std::optional<std::string> {
                    // Uses find, not operator[], so asking for an unset variable adds no empty
                    // entry and still answers nullopt.
                    auto it = environmentValues.find(name);
                    if (it == environmentValues.end()) return std::nullopt;
                    return it->second;
                },
                arguments, [this] { return screenGranted; }, [this] { return accessibilityGranted; }, &spawner, &tools,
                "/opt/Lumaro/Lumaro", 4242, &executor.mainQueue(), [this] { ++terminations; }});
        }
        return *onboarding;
    }

    MacOnboardingPermissions& model() {
        if (!permissions) {
            permissions = std::make_unique<MacOnboardingPermissions>(
                MacOnboardingPermissions::Checks{[this] {
                                                     ++checkReads;
                                                     return screenGranted;
                                                 },
                                                 [this] { return accessibilityGranted; }, [this] { return network; },
                                                 [this] { return serviceMissing; }});
        }
        return *permissions;
    }

    // The host counts only on the call that builds the controller; a later call with another host
    // returns the first controller unchanged.
    MacOnboardingWindowController& window(OnboardingWindowHost* windowHost) {
        if (!controller) {
            OnboardingPermissionActions actions{[this] { calls.push_back("requestScreenCapture"); },
                                                [this] {
                                                    calls.push_back("requestAccessibility");
                                                    return settingsMissing;
                                                },
                                                [this] { calls.push_back("probeLocalNetwork"); },
                                                [this](const std::string& anchor) {
                                                    // Actions that take an anchor keep it in the record:
                                                    // anchor "x" is stored as "open x".
                                                    calls.push_back("open " + anchor);
                                                    return settingsMissing;
                                                }};
            controller = std::make_unique<MacOnboardingWindowController>(
                MacOnboardingWindowController::Environment{windowHost, decision(), model(), executor.mainQueue(), &keys,
                                                           actions, log.home().path() + "/corvix-onboarding.png"});
        }
        return *controller;
    }
    MacOnboardingWindowController& window() { return window(&host); }

    std::vector<std::string> logLines() {
        // Drains the queue first, so lines logged by tasks still waiting are included.
        executor.runUntilIdle();
        return log.lines();
    }
    size_t linesContaining(const std::string& needle) {
        executor.runUntilIdle();
        return log.countContaining(needle);
    }
};
