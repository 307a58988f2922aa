/*
 * Stands in for the usbmux service so that dialers can be tested without sockets or devices. A
 * test fills in the devices, failures and refused ports; the dialer's requests are logged with
 * their virtual time and answered through the queue it passed. Successful connects hand out
 * recording connections, which the fake also keeps so that a test can see later whether they were
 * cancelled.
 */
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "net/usb/UsbmuxClient.h"
#include "platform/Clock.h"

// A connection that is ready from the start, carries nothing and remembers being cancelled:
// what a dialer hands over, seen from its owner.
class RecordingConnection final : public platform::StreamConnection {
public:
    explicit RecordingConnection(uint16_t port) : port(port) {}

    const uint16_t port;
    bool cancelled = false;

    // The handlers and completions given to these methods are dropped, so code that waits for one
    // of them gets no callback. A change of state is visible only by asking state().
    void setStateHandler(StateHandler) override {}
    void start(platform::QueuePtr) override {}
    void receive(size_t, size_t, ReceiveHandler) override {}
    void send(platform::Bytes, SendCompletion) override {}
    void finishSending(SendCompletion) override {}
    void cancel() override { cancelled = true; }
    platform::ConnectionState state() const override {
        return cancelled ? platform::ConnectionState::cancelled : platform::ConnectionState::ready;
    }
    std::string remoteHost() const override { return {}; }
};

// A scripted usbmux service for the dialers' own tests: every exchange completes on the given
// queue with what the test set up, at the virtual time it was asked; or never, when stalled.
class FakeUsbmuxClient final : public UsbmuxClient {
public:
    // One request as it was made. A listing leaves deviceID and port at 0, so isListing is what
    // tells the two sorts apart.
    struct Call {
        bool isListing = false;
        int64_t deviceID = 0;
        uint16_t port = 0;
        double at = 0;
        std::string queueLabel;
    };

    explicit FakeUsbmuxClient(platform::Clock& clock) : clock_(clock) {}

    std::vector<usbmux::Device> devices;
    // When set, it wins over devices, which are then not reported at all.
    std::optional<usbmux::Failure> listingFailure;
    std::map<uint16_t, usbmux::Failure> refusedPorts;  // other ports connect
    // Requests are still logged while this is set, but their completions are dropped for good:
    // clearing it later answers only new requests.
    bool stalled = false;

    std::vector<Call> calls;
    std::vector<std::shared_ptr<RecordingConnection>> connections;

    void listDevices(const platform::QueuePtr& queue, DevicesCompletion completion) override {
        calls.push_back({true, 0, 0, clock_.uptime(), queue->label()});
        if (stalled) return;
        usbmux::Result<std::vector<usbmux::Device>> result =
            listingFailure ? usbmux::Result<std::vector<usbmux::Device>>(*listingFailure)
                           : usbmux::Result<std::vector<usbmux::Device>>(devices);
        // Answered through the queue, so the completion does not run inside the call itself. The
        // result was copied when asked, and later changes to devices do not alter an answer under
        // way.
        queue->async([completion, result] { completion(result); });
    }

    // Only the port decides the outcome; the device ID is logged and not compared with devices. A
    // refused port adds no entry to connections.
    void connect(const platform::QueuePtr& queue, int64_t deviceID, uint16_t port,
                 ConnectCompletion completion) override {
        calls.push_back({false, deviceID, port, clock_.uptime(), queue->label()});
        if (stalled) return;
        if (auto it = refusedPorts.find(port); it != refusedPorts.end()) {
            queue->async([completion, failure = it->second] { completion(failure); });
            return;
        }
        auto connection = std::make_shared<RecordingConnection>(port);
        // Kept before the completion runs, so connections may already hold one the dialer has not
        // yet received. This reference also lets a test read cancelled after the dialer has let
        // go.
        connections.push_back(connection);
        queue->async([completion, connection] { completion(platform::StreamConnectionPtr(connection)); });
    }

    // The virtual times of the listings in call order, from which a test can read the gaps between
    // polls.
    std::vector<double> listingTimes() const {
        std::vector<double> times;
        for (const auto& call : calls) {
            if (call.isListing) times.push_back(call.at);
        }
        return times;
    }
    std::vector<Call> connects() const {
        std::vector<Call> out;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(out), [](const Call& c) { return !c.isListing; });
        return out;
    }

private:
    // Held by reference, so the clock must outlive this client.
    platform::Clock& clock_;
};
