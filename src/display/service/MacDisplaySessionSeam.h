#pragma once

#include <functional>
#include <memory>
#include <string>

#include "display/service/DisplayCaptureMode.h"
#include "display/service/DisplayMirrorFit.h"
#include "display/service/DisplayQuality.h"
#include "platform/StreamConnection.h"

class MacVirtualDisplaySeam;

// One admitted display connection, as the display service drives it. The service hands the
// connections over unstarted, sets the end callback before `start()` and attaches a cursor
// connection after it. The session calls the end callback once, last, outside its own lock;
// its readings never block, so the service may read them under its own lock.
class MacDisplaySession {
public:
    using TerminationHandler = std::function<void(MacDisplaySession&)>;

    virtual ~MacDisplaySession() = default;

    virtual void start() = 0;
    // Ends the session once; later calls do nothing. The end callback runs last.
    virtual void stop(const std::string& reason) = 0;
    virtual void terminateFromPreemption() = 0;
    virtual void terminateFromPageClosed() = 0;
    // Null removes it, so that a session that lost its slot no longer touches its service.
    virtual void setOnTerminated(TerminationHandler handler) = 0;

    virtual void switchCaptureMode(DisplayCaptureMode mode) = 0;
    virtual void restartStreamingForCapturePreferenceChange(const std::string& note) = 0;
    // Replaces (and cancels) the previous cursor connection; cancels this one once ended.
    virtual void attachCursorChannel(platform::StreamConnectionPtr connection) = 0;

    virtual bool videoConnectionIsReady() const = 0;
    virtual std::string videoConnectionStateText() const = 0;
    virtual bool isTerminating() const = 0;
    // On the media clock, never negative.
    virtual double secondsSincePeerActivity() const = 0;
    // "USB", "Wi-Fi", "有线", "其他" or "未知", untranslated.
    virtual std::string transportLabel() const = 0;
    virtual bool hasStartedStreaming() const = 0;
    virtual DisplayCaptureMode currentCaptureMode() const = 0;
    virtual DisplayMirrorFit currentMirrorFit() const = 0;
    virtual DisplayQuality currentQuality() const = 0;
};

using MacDisplaySessionPtr = std::shared_ptr<MacDisplaySession>;

// Makes the session of one admitted video connection on the slot's virtual display;
// `forceExtended` is true for the second slot. Called under the service's lock: no I/O.
using MacDisplaySessionFactory = std::function<MacDisplaySessionPtr(
    platform::StreamConnectionPtr connection, std::shared_ptr<MacVirtualDisplaySeam> virtualDisplay,
    bool forceExtended)>;
