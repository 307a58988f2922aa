/*
 * Keeps a video connection and an optional cursor connection open and reads frames from both,
 * using control frames only as a sign that the peer is alive. start() begins the video reads, and
 * each receive callback asks for the next chunk until the connection ends. Connection failures,
 * oversize frames and outside requests to close all lead to stop(), whose teardown runs once. The
 * activity time, the cursor connection, the termination flag and its handler are shared between
 * queues under lock_.
 */
#include "display/service/StandInDisplaySession.h"

#include <algorithm>

#include "core/log/LumaroGestureLog.h"
#include "display/service/DisplayControl.h"

// A session has to be owned by a shared_ptr before start(): weak_from_this() is empty otherwise,
// and each callback would return without doing anything.
std::shared_ptr<StandInDisplaySession> StandInDisplaySession::make(
    platform::StreamConnectionPtr video, platform::Executor& executor, platform::Clock& clock,
    platform::Settings& settings, bool forceExtended) {
    return std::shared_ptr<StandInDisplaySession>(
        new StandInDisplaySession(std::move(video), executor, clock, settings, forceExtended));
}

MacDisplaySessionFactory StandInDisplaySession::factory(platform::Executor& executor,
                                                        platform::Clock& clock,
                                                        platform::Settings& settings) {
    // The executor, clock and settings are captured by reference, so they must outlive the
    // returned factory and the sessions it makes. The display passed in is ignored.
    return [&executor, &clock, &settings](platform::StreamConnectionPtr connection,
                                          std::shared_ptr<MacVirtualDisplaySeam>, bool forceExtended) {
        return make(std::move(connection), executor, clock, settings, forceExtended);
    };
}

// Activity counts from construction, so a session that has heard nothing yet reports its own age
// as the silence. Forcing the extended mode picks the secondary capture and fit settings, while
// quality is read the same way in both cases.
StandInDisplaySession::StandInDisplaySession(platform::StreamConnectionPtr video,
                                             platform::Executor& executor, platform::Clock& clock,
                                             platform::Settings& settings, bool forceExtended)
    : video_(std::move(video)),
      executor_(executor),
      clock_(clock),
      captureMode_(forceExtended ? DisplayCaptureMode::currentSecondary(settings)
                                 : DisplayCaptureMode::current(settings)),
      mirrorFit_(forceExtended ? DisplayMirrorFit::currentSecondary(settings)
                               : DisplayMirrorFit::current(settings)),
      quality_(DisplayQuality::current(settings)),
      lastActivityAt_(clock.mediaTime()) {}

std::string StandInDisplaySession::labelOf(platform::LinkKind kind) {
    switch (kind) {
        case platform::LinkKind::loopback: return "USB";
        case platform::LinkKind::wifi: return "Wi-Fi";
        case platform::LinkKind::wiredEthernet: return "有线";
        case platform::LinkKind::other: return "其他";
        case platform::LinkKind::none: return "未知";
    }
    return "未知";
}

void StandInDisplaySession::start() {
    queue_ = executor_.makeSerialQueue("com.lumaro.display.session", platform::Priority::userInitiated);
    // The session owns the connection and the connection holds this handler, so a strong capture
    // would keep both alive in a cycle.
    std::weak_ptr<StandInDisplaySession> weak = weak_from_this();
    video_->setStateHandler([weak](platform::ConnectionState state, std::error_code error) {
        auto self = weak.lock();
        if (!self) return;
        if (state == platform::ConnectionState::failed) {
            self->stop("视频连接失败 " + platform::describe(state, error));
        } else if (state == platform::ConnectionState::cancelled) {
            self->stop("视频连接已断开");
        }
    });
    video_->start(queue_);
    beginReading(video_);
}

// Parsing state of one connection. Each connection gets its own, so partial frames of the video
// and cursor streams can't mix.
struct StandInDisplaySession::Reader {
    explicit Reader(DisplayFrameAccumulator::DiscardHandler onDiscard)
        : accumulator(DisplayFrameAccumulator::macMaxPayload, std::move(onDiscard)) {}
    DisplayFrameAccumulator accumulator;
    bool oversize = false;
};

void StandInDisplaySession::beginReading(const platform::StreamConnectionPtr& connection) {
    auto reader = std::make_shared<Reader>(nullptr);
    // The accumulator is replaced once the reader exists, because its discard callback has to
    // point back at that reader. The pointer is weak, or the reader would own itself and never be
    // freed.
    reader->accumulator = DisplayFrameAccumulator(
        DisplayFrameAccumulator::macMaxPayload,
        [weakReader = std::weak_ptr<Reader>(reader)](uint64_t) {
            if (auto r = weakReader.lock()) r->oversize = true;
        });
    receiveNext(connection, std::move(reader));
}

void StandInDisplaySession::receiveNext(const platform::StreamConnectionPtr& connection,
                                        std::shared_ptr<Reader> reader) {
    std::weak_ptr<StandInDisplaySession> weak = weak_from_this();
    std::weak_ptr<platform::StreamConnection> weakConnection = connection;
    // The callback's strong capture is what keeps the reader alive between reads. The next read is
    // requested only after this chunk is handled, so chunks of one connection are parsed one after
    // another.
    connection->receive(1, 65'536, [weak, weakConnection, reader](platform::Bytes data,
                                                                   bool isComplete,
                                                                   std::error_code error) {
        auto self = weak.lock();
        if (!self) return;
        // Data is parsed before the end of the stream is looked at, so control frames that arrive
        // with the final chunk still count as activity. Frames of other channels, or ones that
        // don't decode, are passed over.
        for (const auto& frame : reader->accumulator.ingest(data)) {
            if (frame.channel == DisplayWire::Channel::control &&
                DisplayControl::decode(frame.payload)) {
                self->noteActivity();
            }
        }
        // The discard callback only sets a flag during parsing; the session is stopped here, once
        // the loop over the frames is done.
        if (reader->oversize) {
            self->stop("设备发来超长的显示帧 ⇒ 断开");
            return;
        }
        if (error || isComplete) {
            self->stop("设备断开了显示连接");
            return;
        }
        if (auto connection = weakConnection.lock()) self->receiveNext(connection, reader);
    });
}

void StandInDisplaySession::noteActivity() {
    std::lock_guard lock(lock_);
    lastActivityAt_ = clock_.mediaTime();
}

void StandInDisplaySession::attachCursorChannel(platform::StreamConnectionPtr connection) {
    platform::StreamConnectionPtr previous;
    {
        std::lock_guard lock(lock_);
        // stop() has already collected the cursor connection it closes, so one that arrives later
        // must be cancelled here or it would stay open.
        if (terminating_) {
            connection->cancel();
            return;
        }
        previous = std::exchange(cursor_, connection);
        if (!cursorQueue_) {
            cursorQueue_ = executor_.makeSerialQueue("com.lumaro.display.session.cursor",
                                                     platform::Priority::userInteractive);
        }
    }
    if (previous) previous->cancel();
    connection->start(cursorQueue_);
    beginReading(connection);
}

// The first caller wins and its reason is the one logged; later calls return at once. The caller
// must hold a reference throughout, as the handler may drop the owner's; the connection callbacks
// do so through their locked self.
void StandInDisplaySession::stop(const std::string& reason) {
    TerminationHandler handler;
    platform::StreamConnectionPtr cursor;
    {
        std::lock_guard lock(lock_);
        if (terminating_) return;
        terminating_ = true;
        // Moved out under the lock so it runs at most once, and called after the lock is released
        // because it may ask isTerminating() or other methods that take lock_.
        handler = std::move(onTerminated_);
        onTerminated_ = nullptr;
        cursor = std::move(cursor_);
    }
    LumaroGestureLog::write("🖥 显示器：" + reason);
    // Cleared before cancel(), so the cancellation made here isn't reported back as a lost
    // connection.
    video_->setStateHandler(nullptr);
    video_->cancel();
    if (cursor) cursor->cancel();
    // Comes last, so the owner hears of the end after both connections have been cancelled.
    if (handler) handler(*this);
}

void StandInDisplaySession::terminateFromPreemption() { stop("新的视频连接抢占了这一路 ⇒ 旧会话收尾"); }

void StandInDisplaySession::terminateFromPageClosed() { stop("iPad 关掉了显示器页面"); }

// Has to be set before the session can end: a handler stored after stop() has run is not called.
void StandInDisplaySession::setOnTerminated(TerminationHandler handler) {
    std::lock_guard lock(lock_);
    onTerminated_ = std::move(handler);
}

bool StandInDisplaySession::videoConnectionIsReady() const {
    return video_->state() == platform::ConnectionState::ready;
}

std::string StandInDisplaySession::videoConnectionStateText() const {
    return platform::describe(video_->state());
}

bool StandInDisplaySession::isTerminating() const {
    std::lock_guard lock(lock_);
    return terminating_;
}

double StandInDisplaySession::secondsSincePeerActivity() const {
    std::lock_guard lock(lock_);
    // With the last control frame at 100.0 and the clock at 103.5 this gives 3.5; a negative
    // difference is reported as 0.
    return std::max(0.0, clock_.mediaTime() - lastActivityAt_);
}

std::string StandInDisplaySession::transportLabel() const { return labelOf(video_->linkKind()); }
