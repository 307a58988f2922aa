#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>

#include "display/wire/DisplayControl.h"
#include "display/wire/DisplayFormatPayload.h"
#include "display/wire/DisplayFrameAccumulator.h"
#include "support/DisplayVideoDecoder.h"

// The tablet's side of one display connection (the video or the cursor connection) over a real
// loopback socket: it sends control operations in `control` frames and reads the Mac's frames
// (format, video, cursor), waiting at most a given real time. One test thread drives it.
class DisplayTestPeer {
public:
    // Nothing when nothing accepts on that port of 127.0.0.1 within `timeoutSeconds`.
    static std::unique_ptr<DisplayTestPeer> connect(uint16_t port, double timeoutSeconds = 2.0);
    ~DisplayTestPeer();
    DisplayTestPeer(const DisplayTestPeer&) = delete;
    DisplayTestPeer& operator=(const DisplayTestPeer&) = delete;

    // One operation in its frame; false once the link is closed or a write fails.
    bool send(const DisplayControl& control);
    // Bytes as they are, for frames our encoder would never write.
    bool sendRaw(std::span<const uint8_t> bytes);

    // The next frame, or nothing when none arrives within the time or the link closes.
    std::optional<DisplayFrameAccumulator::Frame> receive(double timeoutSeconds = 2.0);
    // The next frame on `channel`; the ones before it are dropped.
    std::optional<DisplayFrameAccumulator::Frame> receive(DisplayWire::Channel channel, double timeoutSeconds = 2.0);
    // The next cursor-connection message.
    std::optional<DisplayDownlink> receiveDownlink(double timeoutSeconds = 2.0);

    // The next picture the video channel decodes to. Format messages on the way set the
    // decoder up (the last one is kept in `lastFormat`); frames before the first format, and
    // frames that do not decode, are counted in `undecodedFrames`.
    std::optional<DisplayVideoDecoder::Picture> receivePicture(double timeoutSeconds = 5.0);
    std::optional<DisplayFormatPayload::Decoded> lastFormat;
    int formatsSeen = 0;
    int undecodedFrames = 0;
    int picturesDecoded = 0;

    // Waits until the Mac closes the connection; true when it did within the time.
    bool waitForClose(double timeoutSeconds = 2.0);
    void close();

private:
    explicit DisplayTestPeer(int fd) : fd_(fd) {}
    bool readSome(double timeoutSeconds);

    int fd_ = -1;
    bool peerClosed_ = false;
    DisplayFrameAccumulator accumulator_;
    std::deque<DisplayFrameAccumulator::Frame> pending_;
    std::unique_ptr<DisplayVideoDecoder> decoder_;
};
