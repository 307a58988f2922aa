/*
 * Builds a MacAudioForwarder whose clock, queue, network, interfaces, settings and system audio
 * are simulated, so that a test decides when time passes and when queued work runs. Callbacks
 * given to the forwarder read and write the fixture's own members, which lets a test change an
 * answer halfway through and look at what was sent. Calls on the forwarder mostly queue work, so a
 * test calls run() before it checks a result, and executor.advance() where a timer matters.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "audio/MacAudioForwarder.h"
#include "audio/wire/AudioWire.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimInterfaceLister.h"
#include "platform/sim/SimSystemAudio.h"
#include "platform/sim/SimWifiInterfaces.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"

// Records what the forwarder hands the microphone playback.
struct RecordingMicMonitor final : MacMicMonitorSeam {
    std::vector<std::pair<uint32_t, uint8_t>> formats;
    std::vector<std::pair<std::vector<uint8_t>, uint64_t>> pcm;
    int stops = 0;
    void handleFormat(uint32_t rate, uint8_t channels) override { formats.emplace_back(rate, channels); }
    void handlePCM(const std::vector<uint8_t>& p, uint64_t seq) override { pcm.emplace_back(p, seq); }
    void stop() override { ++stops; }
};

// One forwarder on the virtual clock, in-memory sockets and simulated system audio; the
// tablet at 192.168.1.10 is trusted unless a test says otherwise.
class ForwarderFixture : public ::testing::Test {
protected:
    // The executor and the log capture are built from the clock, and members are initialised in
    // the order they are declared, so the clock has to stay first.
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    LogCapture logs{clock, executor};
    platform::MemoryNetworkStack network;
    platform::SimInterfaceLister interfaces;
    platform::SimWifiInterfaces wifi;
    platform::MemorySettings settings;
    platform::SimSystemAudio audio;
    std::shared_ptr<RecordingMicMonitor> mic = std::make_shared<RecordingMicMonitor>();
    std::vector<LumaroMessage> toPeer;
    std::vector<std::string> trusted{"192.168.1.10"};
    // The next this many looks at the trusted addresses run out of memory.
    int trustLookupFailures = 0;
    // Empty stands for a volume that cannot be read, which is not the same as a volume of zero.
    std::optional<VolumeState> volume;
    bool usbPresent = false;
    int dialerStarts = 0;
    int dialerStops = 0;
    std::function<void(platform::StreamConnectionPtr)> onAudio;
    std::shared_ptr<MacAudioForwarder> forwarder;

    void SetUp() override {
        // The addresses of en0 and en1 are the ones tests expect to see announced.
        interfaces.list = {{"lo0", "127.0.0.1", true, true, true, true},
                           {"en0", "192.168.1.2", true, true, true, false},
                           {"en1", "10.0.0.5", true, true, true, false}};
        MacAudioForwarder::Environment env{
            .clock = clock,
            .queue = executor.makeSerialQueue(MacAudioForwarder::queueLabel, platform::Priority::userInitiated),
            .network = network,
            .interfaces = interfaces,
            .wifi = wifi,
            .settings = settings,
            .systemAudio = audio,
            .dialer = {.start = [this] { ++dialerStarts; },
                       .stop = [this] { ++dialerStops; },
                       .setOnAudio = [this](auto h) { onAudio = std::move(h); }},
            .sendToPeer = [this](const LumaroMessage& m) { toPeer.push_back(m); },
            .trustedPeerAddresses =
                [this] {
                    // The count goes down before the throw, so a value of 1 fails one lookup and
                    // the next one succeeds.
                    if (trustLookupFailures > 0) {
                        --trustLookupFailures;
                        throw std::bad_alloc();
                    }
                    // The list is read at each lookup, so a test may change it after the forwarder
                    // has been made.
                    return trusted;
                },
            .isUSBPresent = [this] { return usbPresent; },
            .startPresenceMonitor = [] {},
            .displayTransportIsWifi = [] { return false; },
            .volume = [this] { return volume; },
            .micMonitor = mic,
        };
        forwarder = MacAudioForwarder::make(std::move(env));
    }

    void run() { executor.runUntilIdle(); }

    // Searches from the newest message back and skips other kinds. The pointer comes from an
    // element of toPeer, so read it before that vector grows or is cleared.
    const ChannelAnnouncement* lastAnnouncement() const {
        for (auto it = toPeer.rbegin(); it != toPeer.rend(); ++it) {
            if (it->kind() == LumaroMessage::Kind::audioChannel) return it->as<ChannelAnnouncement>();
        }
        return nullptr;
    }

    // Forwarding on, a tablet connected and ready, capture armed and running.
    std::shared_ptr<platform::MemoryConnection> connectForwarding(const std::string& from = "192.168.1.10") {
        // Enabling is queued work, so it has to run before the tablet dials, or there would be no
        // listener to reach. Capture is armed only after armDelay, which is why time moves on
        // after the connection is up.
        forwarder->setEnabled(true);
        run();
        auto tablet = network.connect(from);
        run();
        executor.advance(MacAudioForwarder::armDelay);
        run();
        return tablet;
    }

    // Every frame the tablet has received so far.
    std::vector<AudioFrameAccumulator::Cut> framesAt(platform::MemoryConnection& tablet) {
        // takeReceived() drains the connection, while the reader keeps an unfinished frame and the
        // vector keeps the finished ones. Repeated calls therefore return the whole history, not
        // just what is new. The reader is shared, so bytes of two tablets must not be mixed in one
        // test.
        auto frames = tabletReader.ingest(tablet.takeReceived());
        received.insert(received.end(), frames.begin(), frames.end());
        return received;
    }

    static std::vector<float> stereo(size_t frames, float left, float right) {
        std::vector<float> out;
        for (size_t i = 0; i < frames; ++i) {
            out.push_back(left);
            out.push_back(right);
        }
        return out;
    }

    AudioFrameAccumulator tabletReader;
    std::vector<AudioFrameAccumulator::Cut> received;
};
