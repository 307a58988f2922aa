#pragma once

#include <functional>
#include <memory>
#include <string>

#include "display/service/DisplayCaptureMode.h"
#include "display/service/DisplayMirrorFit.h"
#include "display/service/DisplayQuality.h"
#include "platform/StreamConnection.h"

class VirtualDisplaySeam;

// What the display service of a tablet slot drives of the one streaming session it holds per
// admitted video connection. The session itself lives in display/session; the service only
// knows this face of it and builds sessions through the injected factory, so its tests run on
// a recording stand-in.
class MacDisplaySessionSeam {
public:
    // Called once, last of the session's end, on the thread that ended it.
    using TerminatedHandler = std::function<void(MacDisplaySessionSeam& session)>;

    virtual ~MacDisplaySessionSeam() = default;

    // Set before `start()`; the service drops its reference to the session in it.
    virtual void setOnTerminated(TerminatedHandler handler) = 0;
    // Installs the state handler, starts the connection on "com.lumaro.display.session" and
    // arms the first read.
    virtual void start() = 0;
    // Ends the session once; later calls do nothing.
    virtual void stop(const std::string& reason) = 0;
    // Has finished the whole end, `onTerminated` included, when it returns.
    virtual void terminateFromPreemption() = 0;
    virtual void terminateFromPageClosed() = 0;
    // Live setting changes; before streaming has begun they do nothing.
    virtual void switchCaptureMode(DisplayCaptureMode mode) = 0;
    virtual void restartStreamingForCapturePreferenceChange(const std::string& note) = 0;
    // A cursor connection, not yet started; cancelled when the session has ended.
    virtual void attachCursorChannel(platform::StreamConnectionPtr connection) = 0;

    virtual bool videoConnectionIsReady() const = 0;
    virtual std::string videoConnectionStateText() const = 0;
    virtual bool isTerminating() const = 0;
    // Media-clock seconds since the tablet was last heard from, never negative.
    virtual double secondsSincePeerActivity() const = 0;
    // "USB" (loopback), "Wi-Fi", "有线", "其他" or "未知"; never translated.
    virtual std::string transportLabel() const = 0;
    virtual bool hasStartedStreaming() const = 0;
    virtual DisplayCaptureMode currentCaptureMode() const = 0;
    virtual DisplayMirrorFit currentMirrorFit() const = 0;
    virtual DisplayQuality currentQuality() const = 0;
};

// Builds the session of one accepted video connection on the slot's virtual display;
// `forceExtended` is true for the secondary slot. The connection is not started.
using DisplaySessionFactory = std::function<std::shared_ptr<MacDisplaySessionSeam>(
    platform::StreamConnectionPtr connection, std::shared_ptr<VirtualDisplaySeam> virtualDisplay,
    bool forceExtended)>;
