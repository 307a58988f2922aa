#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "display/service/DisplayFrameAccumulator.h"
#include "display/service/MacDisplaySessionSeam.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Settings.h"

// The display session until streaming lands: it keeps both connections open, reads what the
// tablet sends only to note its activity (closing on a frame announced too long), sends
// nothing, and labels its link by the video connection's interface.
class StandInDisplaySession final : public MacDisplaySession,
                                    public std::enable_shared_from_this<StandInDisplaySession> {
public:
    static std::shared_ptr<StandInDisplaySession> make(platform::StreamConnectionPtr video,
                                                       platform::Executor& executor,
                                                       platform::Clock& clock,
                                                       platform::Settings& settings,
                                                       bool forceExtended);
    // A factory for the display service.
    static MacDisplaySessionFactory factory(platform::Executor& executor, platform::Clock& clock,
                                            platform::Settings& settings);

    void start() override;
    void stop(const std::string& reason) override;
    void terminateFromPreemption() override;
    void terminateFromPageClosed() override;
    void setOnTerminated(TerminationHandler handler) override;
    void switchCaptureMode(DisplayCaptureMode) override {}
    void restartStreamingForCapturePreferenceChange(const std::string&) override {}
    void attachCursorChannel(platform::StreamConnectionPtr connection) override;

    bool videoConnectionIsReady() const override;
    std::string videoConnectionStateText() const override;
    bool isTerminating() const override;
    double secondsSincePeerActivity() const override;
    std::string transportLabel() const override;
    bool hasStartedStreaming() const override { return false; }
    DisplayCaptureMode currentCaptureMode() const override { return captureMode_; }
    DisplayMirrorFit currentMirrorFit() const override { return mirrorFit_; }
    DisplayQuality currentQuality() const override { return quality_; }

    // The untranslated label of a link kind, as sessions report it.
    static std::string labelOf(platform::LinkKind kind);

private:
    StandInDisplaySession(platform::StreamConnectionPtr video, platform::Executor& executor,
                          platform::Clock& clock, platform::Settings& settings, bool forceExtended);
    struct Reader;
    void beginReading(const platform::StreamConnectionPtr& connection);
    void receiveNext(const platform::StreamConnectionPtr& connection, std::shared_ptr<Reader> reader);
    void noteActivity();

    platform::StreamConnectionPtr video_;
    platform::Executor& executor_;
    platform::Clock& clock_;
    const DisplayCaptureMode captureMode_;
    const DisplayMirrorFit mirrorFit_;
    const DisplayQuality quality_;
    platform::QueuePtr queue_;
    platform::QueuePtr cursorQueue_;

    mutable std::mutex lock_;
    platform::StreamConnectionPtr cursor_;
    TerminationHandler onTerminated_;
    bool terminating_ = false;
    double lastActivityAt_ = 0;
};
