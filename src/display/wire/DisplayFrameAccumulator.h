#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "display/wire/DisplayWire.h"

// Cuts the bytes received on one display connection into frames, in arrival order. Used from
// the one queue that receives the connection's bytes; it has no lock.
//
// A frame announced longer than the cap costs everything buffered: the bytes are discarded and
// the next ones read as the start of a new frame, as the tablet's reader does. The owner hears
// of each discard; what follows it is the rest of the bad frame, so an owner that reads input
// from it (the Mac) closes the connection. A frame on an unknown channel is dropped alone.
class DisplayFrameAccumulator {
public:
    struct Frame {
        DisplayWire::Channel channel = DisplayWire::Channel::video;
        DisplayWire::Bytes payload;
        bool operator==(const Frame&) const = default;
    };
    // Called at the end of the `ingest` that discarded, with the announced payload length.
    using DiscardHandler = std::function<void(uint64_t announcedLength)>;

    // The cap of the Mac's owners: the tablet sends them only control frames, of 47 bytes at
    // most.
    static constexpr uint64_t macMaxPayload = 65'536;

    DisplayFrameAccumulator() = default;
    // `maxPayload` lowers the cap for owners that only ever receive small frames.
    explicit DisplayFrameAccumulator(uint64_t maxPayload, DiscardHandler onDiscard = {});

    // Every frame that became complete with these bytes; a call that completes none keeps
    // them for the next.
    std::vector<Frame> ingest(std::span<const uint8_t> data);
    // Forgets every buffered byte.
    void reset();

    size_t bufferedBytes() const { return storage_.size(); }
    uint64_t maxPayload() const { return maxPayload_; }

private:
    // Cuts what `bytes` holds; gives how many bytes were consumed, or nothing after a discard.
    std::optional<size_t> cut(std::span<const uint8_t> bytes, std::vector<Frame>& out, uint64_t& discarded) const;

    DisplayWire::Bytes storage_;
    uint64_t maxPayload_ = DisplayWire::maxPayload;
    DiscardHandler onDiscard_;
};
