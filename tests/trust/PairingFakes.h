/*
 * Records the calls the pairing side makes to its surroundings, so that a test can check them
 * afterwards. The bundle at the end creates one recorder of each kind and hands the coordinator
 * shared pointers to them, while the test reads the results through its own. The prompt windows
 * are not among those services and have to be given to the prompt controller separately. Only the
 * hub locks its lists; the other recorders are plain members without a lock.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "trust/PairingSeams.h"

// Recording stand-ins for what the pairing side calls around it.

struct RecordingPairingHub final : PairingHubSeam {
    struct Termination {
        SessionTerminationReason reason;
        std::string message;
        bool operator==(const Termination&) const = default;
    };
    // Guards the lists below; the two counters are atomic and are raised without it.
    std::mutex mutex;
    std::vector<LumaroMessage> sent;
    std::vector<Termination> terminations;
    std::atomic<int> closes{0};
    std::atomic<int> flushes{0};
    std::vector<std::pair<PrimaryLink, LumaroMessage>> sentOn;
    std::vector<PrimaryLink> linksClosed;
    std::vector<PrimaryLink> newcomersPlaced;

    void sendToPeer(const LumaroMessage& message) override {
        std::lock_guard lock(mutex);
        sent.push_back(message);
    }
    void terminateSession(SessionTerminationReason reason, const std::string& message) override {
        std::lock_guard lock(mutex);
        terminations.push_back({reason, message});
    }
    void closePeerConnections() override { ++closes; }
    void flushDeferredHandshake() override { ++flushes; }
    void sendOn(PrimaryLink via, const LumaroMessage& message) override {
        std::lock_guard lock(mutex);
        sentOn.emplace_back(via, message);
    }
    void closeLink(PrimaryLink via) override {
        std::lock_guard lock(mutex);
        linksClosed.push_back(via);
    }
    void newcomerProvedPaired(PrimaryLink via) override {
        std::lock_guard lock(mutex);
        newcomersPlaced.push_back(via);
    }

    // Moves the messages out and leaves an empty list in one locked step, so no message is
    // returned twice or lost between reading and clearing.
    std::vector<LumaroMessage> take() {
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    }
};

struct RecordingSecondary final : SecondaryPairingSeam {
    std::vector<LumaroMessage> sent;
    int refreshes = 0;
    void send(const LumaroMessage& message) override { sent.push_back(message); }
    void refreshTrust() override { ++refreshes; }
    // The device ID and fingerprint the slot's tablet proved on its live connection, if any.
    std::optional<std::pair<std::string, std::string>> proven;
    // Answers no until a test fills in the proven pair, and then yes only if both the device ID
    // and the fingerprint match.
    bool holdsProvenKey(const std::string& deviceID, const std::string& fingerprint) const override {
        return proven && proven->first == deviceID && proven->second == fingerprint;
    }
};

struct CountingMenuBar final : MenuBarPanelSeam {
    int shows = 0;
    void showPanelIfNeeded() override { ++shows; }
};

struct CountingBeep final : SystemBeepSeam {
    int beeps = 0;
    void beep() override { ++beeps; }
};

// A prompt window that notes what happens to it; the factory keeps count of the windows made.
struct RecordingPromptWindows final : PairingPromptWindowFactorySeam {
    struct Counts {
        int made = 0;
        int presents = 0;
        int orderOuts = 0;
        int refreshes = 0;
        std::string title;
    };
    // Shared with every window made, so the counts can still be read after a window is destroyed.
    // They add up over all windows, while the title is that of the latest one.
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();

    struct Window final : PairingPromptWindowSeam {
        std::shared_ptr<Counts> counts;
        void present() override { ++counts->presents; }
        void orderOut() override { ++counts->orderOuts; }
        void refresh() override { ++counts->refreshes; }
    };
    std::unique_ptr<PairingPromptWindowSeam> makeWindow(const std::string& title) override {
        ++counts->made;
        counts->title = title;
        auto window = std::make_unique<Window>();
        // Must be set before the window is handed out, because its methods use the pointer
        // unchecked.
        window->counts = counts;
        return window;
    }
};

struct RecordingPairingServices {
    std::shared_ptr<RecordingPairingHub> hub = std::make_shared<RecordingPairingHub>();
    std::shared_ptr<RecordingSecondary> secondary = std::make_shared<RecordingSecondary>();
    std::shared_ptr<CountingMenuBar> menuBar = std::make_shared<CountingMenuBar>();
    std::shared_ptr<CountingBeep> beep = std::make_shared<CountingBeep>();
    std::shared_ptr<RecordingPromptWindows> windows = std::make_shared<RecordingPromptWindows>();

    // Repeated calls pass on the same recorders, so coordinators made from one bundle add to the
    // same records.
    PairingServices services() const { return {hub, secondary, menuBar, beep}; }
};
