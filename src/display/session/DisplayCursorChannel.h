#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "display/session/MacCursorShapeSampler.h"
#include "display/wire/DisplayControl.h"
#include "display/wire/DisplayFrameAccumulator.h"
#include "platform/Clock.h"
#include "platform/CursorImages.h"
#include "platform/Executor.h"
#include "platform/LogThrottle.h"
#include "platform/ScreenLockState.h"
#include "platform/StreamConnection.h"

// The cursor connection of one display session, a connection of its own beside the video one:
// the cursor's position at 60 Hz, the screen size, the cursor's shapes and the lock state go to
// the tablet; the tablet's control operations come back on it. A new connection replaces the
// last; losing it stops the feed and nothing else.
//
// One lock guards the connection, the ended flag and the timers; the input state is touched
// on the input queue only. The channel calls its neighbours with no lock of its own held. Its
// session holds its end lock while it calls `end()`: that lock comes first, this one second.
class DisplayCursorChannel final : public std::enable_shared_from_this<DisplayCursorChannel> {
public:
    static constexpr double cursorFeedHz = 60;
    // Positions are left out while this many messages wait on a tablet that does not read:
    // the next position replaces a lost one, and the connection's queue stays a few frames.
    static constexpr int maxWaitingMessages = 4;

    // What the channel is built from; the session's parts hold it weakly.
    struct Neighbours {
        platform::Clock* clock = nullptr;
        platform::Executor* executor = nullptr;
        std::shared_ptr<platform::CursorImageSource> cursorImages;
        MacCursorShapeSampler::PngEncoder encodePng;
        std::shared_ptr<platform::ScreenLockState> screenLock;
        // The cursor's normalised position on the streamed display; none sends nothing.
        std::function<std::optional<std::pair<float, float>>()> cursorPosition;
        // The screen size the tablet maps the position in; none sends nothing.
        std::function<std::optional<std::pair<uint16_t, uint16_t>>()> screenSize;
        // One control operation of a batch, with the time stamp it is spread to and the gap
        // since the last batch.
        std::function<void(const DisplayControl&, double stamp, double batchGap)> apply;
        // The batch is done: no operation after it keeps its stamps.
        std::function<void()> batchDone;
    };
    static std::shared_ptr<DisplayCursorChannel> make(Neighbours neighbours);

    DisplayCursorChannel(const DisplayCursorChannel&) = delete;
    DisplayCursorChannel& operator=(const DisplayCursorChannel&) = delete;

    // A connection for the channel: an ended channel cancels it, else it replaces the last
    // one, starts the feed and the control receive, sends the screen size and watches the lock.
    void attach(platform::StreamConnectionPtr connection);

    void sendCursorScreen(uint16_t width, uint16_t height);
    void sendCursor(float nx, float ny);
    void sendScreenLock(bool locked);
    void sendCurrentScreenSize();
    bool cursorFeedRunning() const;

    // The session ends: from here on no connection is taken, no byte is read as input and
    // nothing is sent. Called with the session's end lock held.
    void end();
    // The session's teardown: the feed, the lock watch and the connection stop.
    void close();

private:
    explicit DisplayCursorChannel(Neighbours neighbours);

    void logCursorEndpoint(const platform::StreamConnection& connection);
    bool isCurrentCursorConnection(const platform::StreamConnection* connection) const;
    bool hasEnded() const;
    // `replaceable`: a position, left out while `maxWaitingMessages` wait.
    void sendCursorMessage(const DisplayDownlink& message, bool replaceable = false);
    void startCursorFeed();
    void stopCursorFeed();
    void cursorFeedTick();
    void startScreenLockWatch();
    void screenLockTick();
    void startCursorControlReceive(const platform::StreamConnectionPtr& connection);
    void onCursorBytes(const std::weak_ptr<platform::StreamConnection>& from, const platform::Bytes& data,
                       double arrival);
    // Ends the connection alone; the video connection and the stream go on.
    void closeCursorConnection(const platform::StreamConnectionPtr& connection);

    const Neighbours neighbours_;
    const platform::QueuePtr screenLockQueue_;
    const platform::QueuePtr cursorInputQueue_;
    const std::shared_ptr<MacCursorShapeSampler> cursorShapeSampler_;

    mutable std::mutex lock_;
    // Under lock_.
    bool ended_ = false;
    platform::StreamConnectionPtr cursorConnection_;
    // Messages handed to the current connection and not yet taken; one count per connection.
    std::shared_ptr<std::atomic<int>> cursorWaiting_ = std::make_shared<std::atomic<int>>(0);
    std::optional<platform::CancelToken> cursorTimer_;
    platform::QueuePtr cursorTickQueue_;
    std::optional<platform::CancelToken> screenLockWatch_;
    std::optional<bool> lastPushedScreenLock_;  // on screenLockQueue_, and by the teardown
    // On cursorInputQueue_.
    DisplayFrameAccumulator cursorControlAccumulator_;
    std::weak_ptr<platform::StreamConnection> cursorBytesSource_;
    bool cursorOversizedFrame_ = false;  // set by the accumulator's discard
    double lastCursorBatchAt_ = 0;
    platform::LogThrottle batchLog_{1};
};
