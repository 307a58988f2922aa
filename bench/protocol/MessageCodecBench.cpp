// Encode, decode and reassembly of control-link traffic: the small input messages that
// dominate a session (touch, scroll, keys, buttons), 48 KiB transfer chunks, and a stream
// that arrives one byte per read.
#include <benchmark/benchmark.h>

#include <span>
#include <vector>

#include "core/protocol/MessageAccumulator.h"
#include "core/protocol/MessageCodec.h"

namespace {

using M = LumaroMessage;

// Serves as the body length of a transfer chunk and as the step of its file offset, so changing it
// moves both together.
constexpr size_t kChunkBytes = 48 * 1024;
// Larger than one chunk's body, so when chunks follow each other in a stream a single read can
// span a frame boundary.
constexpr size_t kReadSize = 65'536;  // what a connection reads at a time

// The mix is fixed, so runs stay comparable: 256 messages cycling through four kinds, 64 of each.
std::vector<LumaroMessage> smallMessages() {
    std::vector<LumaroMessage> out;
    for (int i = 0; i < 256; ++i) {
        switch (i % 4) {
            case 0:
                out.push_back(M::touchDelta({0.5f * i, -1.25f}));
                break;
            case 1:
                out.push_back(M::scrollDelta({0.0f, 3.5f}));
                break;
            case 2:
                // Only i = 2, 6, 10 and so on come here, so the first field takes even values from
                // 4 to 28, and down and up alternate: i = 2 gives 6 down, i = 6 gives 10 up.
                out.push_back(
                    M::keyEvent({static_cast<uint16_t>(4 + i % 26), i % 8 < 4 ? KeyAction::down : KeyAction::up}));
                break;
            default:
                out.push_back(M::mouseButton({0, KeyAction::down}));
                break;
        }
    }
    return out;
}

LumaroMessage transferChunk() {
    TransferPacket packet;
    packet.op = TransferOp::fileChunk;
    packet.id = "7F3C2A58-1B7E-4F0D-9C11-2E5A6B9D4C30";
    packet.senderName = "iPad";
    packet.source = "ipad";
    packet.sentAt = 1700000000.125;
    packet.fileName = "photo.heic";
    packet.mimeType = "image/heic";
    packet.totalBytes = 12'000'000;
    // Places the chunk fourth in its file, at 3 × 49,152 = 147,456.
    packet.offset = 3 * kChunkBytes;
    packet.chunkBytes = kChunkBytes;
    // The body is exactly as long as the chunkBytes the packet announces.
    return M::transfer(packet, Bytes(kChunkBytes, 0x5A));
}

// Relies on encode appending to its output, which leaves the frames back to back in message order.
Bytes streamOf(const std::vector<LumaroMessage>& messages) {
    Bytes out;
    for (const auto& m : messages) MessageCodec::encode(m, out);
    return out;
}

// Both sizes are per iteration and are multiplied by the iteration count, so call this after the
// timed loop: 256 messages over 1,000 iterations count as 256,000.
void report(benchmark::State& state, size_t messages, size_t bytes) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * messages), benchmark::Counter::kIsRate);
}

void encodeAll(benchmark::State& state, const std::vector<LumaroMessage>& messages) {
    const size_t bytes = streamOf(messages).size();
    Bytes out;
    for (auto _ : state) {
        // Encoding appends, so without this the buffer would grow from one iteration to the next.
        out.clear();
        for (const auto& m : messages) MessageCodec::encode(m, out);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, messages.size(), bytes);
}

void decodeAll(benchmark::State& state, const std::vector<LumaroMessage>& messages) {
    // Frames are encoded before the loop, so only decoding is timed, and each has its own buffer.
    std::vector<Bytes> frames;
    size_t bytes = 0;
    for (const auto& m : messages) {
        frames.push_back(MessageCodec::encode(m));
        bytes += frames.back().size();
    }
    for (auto _ : state) {
        for (const auto& f : frames) {
            auto decoded = MessageCodec::decode(f);
            benchmark::DoNotOptimize(decoded);
        }
    }
    report(state, messages.size(), bytes);
}

// Cuts the stream into reads without regard to frame boundaries. readSize must be above zero, or
// the loop would not advance.
void reassemble(benchmark::State& state, const std::vector<LumaroMessage>& messages, size_t readSize) {
    const Bytes stream = streamOf(messages);
    for (auto _ : state) {
        // A new accumulator per iteration starts with no bytes left from the last one; its
        // construction is part of the measured time.
        MessageAccumulator accumulator;
        size_t got = 0;
        for (size_t at = 0; at < stream.size(); at += readSize) {
            // The last read may be short: 100,000 bytes at 65,536 a read give 65,536 and then
            // 34,464.
            const size_t n = std::min(readSize, stream.size() - at);
            got += accumulator.ingest(std::span<const uint8_t>(stream.data() + at, n)).size();
        }
        // Compares the number of messages only, not their contents.
        if (got != messages.size()) state.SkipWithError("lost messages");
    }
    report(state, messages.size(), stream.size());
}

void BM_EncodeSmall(benchmark::State& state) { encodeAll(state, smallMessages()); }
void BM_DecodeSmall(benchmark::State& state) { decodeAll(state, smallMessages()); }
void BM_EncodeTransfer48K(benchmark::State& state) { encodeAll(state, {transferChunk()}); }
void BM_DecodeTransfer48K(benchmark::State& state) { decodeAll(state, {transferChunk()}); }
void BM_ReassembleSmall(benchmark::State& state) { reassemble(state, smallMessages(), kReadSize); }
void BM_ReassembleTransfer48K(benchmark::State& state) {
    // Eight equal chunks hold 393,216 body bytes, six full reads' worth before any framing.
    reassemble(state, std::vector<LumaroMessage>(8, transferChunk()), kReadSize);
}
// Nearly every ingest call here completes no message, so the cost per call dominates.
void BM_ReassembleSmallOneByteReads(benchmark::State& state) { reassemble(state, smallMessages(), 1); }
void BM_ReassembleTransfer48KOneByteReads(benchmark::State& state) { reassemble(state, {transferChunk()}, 1); }

BENCHMARK(BM_EncodeSmall);
BENCHMARK(BM_DecodeSmall);
BENCHMARK(BM_EncodeTransfer48K);
BENCHMARK(BM_DecodeTransfer48K);
BENCHMARK(BM_ReassembleSmall);
BENCHMARK(BM_ReassembleTransfer48K);
BENCHMARK(BM_ReassembleSmallOneByteReads);
BENCHMARK(BM_ReassembleTransfer48KOneByteReads);

}  // namespace
