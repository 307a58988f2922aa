#pragma once

#include <functional>
#include <memory>
#include <string>

#include "display/settings/DisplayCaptureMode.h"
#include "display/settings/DisplayMirrorFit.h"
#include "display/settings/DisplayQuality.h"
#include "platform/StreamConnection.h"

class MacVirtualDisplaySeam;

// One admitted display connection, as the display service drives it: the one contract between
// the service and the streaming session of display/session. The service hands the connections
// over unstarted, sets the end callback before `start()` and attaches a cursor connection after
// it. The session calls the end callback once, last, outside its own locks; its readings never
// block, so the service may read them under its own lock.
class MacDisplaySessionSeam {
public:
    // Called once, last of the session's end, on the thread that ended it.
    using TerminationHandler = std::function<void(MacDisplaySessionSeam&)>;

    virtual ~MacDisplaySessionSeam() = default;

    // Installs the state handler, starts the connection on "com.lumaro.display.session" and
    // arms the first read.
    virtual void start() = 0;
    // Ends the session once; later calls do nothing. The end callback runs last.
    virtual void stop(const std::string& reason) = 0;
    // Both have finished the whole end, the end callback included, when they return.
    virtual void terminateFromPreemption() = 0;
    virtual void terminateFromPageClosed() = 0;
    // Null removes it, so that a session that lost its slot no longer touches its service.
    virtual void setOnTerminated(TerminationHandler handler) = 0;

    // Live setting changes; before streaming has begun they do nothing.
    virtual void switchCaptureMode(DisplayCaptureMode mode) = 0;
    virtual void restartStreamingForCapturePreferenceChange(const std::string& note) = 0;
    // Replaces (and cancels) the previous cursor connection; cancels this one once ended.
    virtual void attachCursorChannel(platform::StreamConnectionPtr connection) = 0;

    virtual bool videoConnectionIsReady() const = 0;
    virtual std::string videoConnectionStateText() const = 0;
    virtual bool isTerminating() const = 0;
    // Media-clock seconds since the tablet was last heard from, never negative.
    virtual double secondsSincePeerActivity() const = 0;
    // "USB" (loopback), "Wi-Fi", "有线", "其他" or "未知", untranslated.
    virtual std::string transportLabel() const = 0;
    virtual bool hasStartedStreaming() const = 0;
    virtual DisplayCaptureMode currentCaptureMode() const = 0;
    virtual DisplayMirrorFit currentMirrorFit() const = 0;
    virtual DisplayQuality currentQuality() const = 0;
};

using MacDisplaySessionPtr = std::shared_ptr<MacDisplaySessionSeam>;

// Makes the session of one admitted video connection on the slot's virtual display;
// `forceExtended` is true for the second slot. The connection is not started. Called under the
// service's lock: no I/O.
using MacDisplaySessionFactory =
    std::function<MacDisplaySessionPtr(platform::StreamConnectionPtr connection,
                                       std::shared_ptr<MacVirtualDisplaySeam> virtualDisplay, bool forceExtended)>;
