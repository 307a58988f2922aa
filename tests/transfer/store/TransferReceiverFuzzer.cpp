// Feeds the receiver any sequence of transfer messages, with any names, sizes, offsets and
// bodies, and the name check any text. Nothing may land outside the inbox, nor anything but
// plain files inside it; a name that passes is one plain component of at most 255 bytes.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/log/LumaroGestureLog.h"
#include "platform/Clock.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/VirtualExecutor.h"
#include "transfer/store/TransferReceiver.h"

namespace {

// Turns the fuzzer's bytes into fields. Reading past the end gives zeros or a shorter text instead
// of failing, so an input of any length is a valid run of messages.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // The first byte is the highest. With just 01 02 left the result is 0x01020000.
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    std::string text(size_t n) {
        // Cuts the length to what is left: with 10 bytes, `at` at 8 and n of 5, it returns 2 bytes
        // and leaves `at` at 10.
        n = std::min(n, size - std::min(at, size));
        std::string out(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return out;
    }
};

// Made once and used for every input. The clock and the random source carry on from one input to
// the next; the inbox is emptied in between.
struct World {
    std::string root;     // the inbox's home; nothing else writes there
    std::string logHome;  // the log's own folders
    std::string inbox;
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::SimulatedRandom random;

    World() {
        // `mkdtemp` writes the final name into the pattern, so it needs a string it may change.
        std::string pattern = (std::filesystem::temp_directory_path() / "lumaro-fuzz-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        // The log gets a folder of its own, since `checkTree` aborts on anything unexpected under
        // `root`.
        std::string logPattern = (std::filesystem::temp_directory_path() / "lumaro-fuzz-log-XXXXXX").string();
        logHome = ::mkdtemp(logPattern.data());
        inbox = root + "/Downloads/Corvix";
        // Quiet: the log writes nothing while it is off.
        LumaroGestureLog::Environment env;
        env.home = logHome;
        env.debugEnv = false;
        env.clock = &clock;
        env.executor = &executor;
        env.standardOutput = [](std::string_view) {};
        LumaroGestureLog::resetForTesting(std::move(env));
    }
};

World& world() {
    // Allocated and not deleted, because the log was given pointers to this object's clock and
    // executor. At exit just the two folders are removed.
    static World* w = [] {
        auto* made = new World;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(world().root, ec);
            std::filesystem::remove_all(world().logHome, ec);
        });
        return made;
    }();
    return *w;
}

// Everything under the root is the inbox's folder chain and plain files in the inbox.
void checkTree(const World& w) {
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(w.root); it != fs::recursive_directory_iterator(); ++it) {
        const auto path = it->path().string();
        // `symlink_status` doesn't follow links, so a symbolic link in the inbox fails the
        // plain-file test even if it points to a plain file.
        const auto status = fs::symlink_status(it->path());
        if (path == w.root + "/Downloads" || path == w.inbox) {
            if (!fs::is_directory(status)) std::abort();
            continue;
        }
        if (it->path().parent_path().string() != w.inbox || !fs::is_regular_file(status)) {
            fprintf(stderr, "outside the inbox: %s\n", path.c_str());
            std::abort();
        }
    }
}

// A missing inbox sets `ec` and the loop has nothing to visit. Removing entry by entry is enough,
// as `checkTree` has already ruled out folders inside.
void clearInbox(const World& w) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(w.inbox, ec)) std::filesystem::remove(e.path(), ec);
}

const char* const kMimes[] = {"", "image/png", "text/plain", "application/pdf", "video/mp4"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& w = world();
    Input in{data, size};

    {
        // Up to 600 raw bytes, well beyond the 255 a name may have. The same bytes are read again
        // below as messages.
        const auto name = std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 600));
        if (const auto safe = TransferInboxNames::safeName(name)) {
            // The explicit length 3 keeps the NUL in the set of forbidden characters; without it
            // the string would end before it.
            if (safe->empty() || *safe == "." || *safe == ".." || safe->size() > 255 ||
                safe->find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
                std::abort();
            }
        }
    }

    {
        // The receiver lives in this block so that its destructor has run before the part-file
        // check below.
        TransferReceiver receiver(TransferInbox(w.inbox, w.random), w.clock, w.random,
                                  {[](MacTransferItem) {}, [](std::string) {}, [](std::optional<double>) {}});
        while (!in.empty()) {
            // One byte picks both side and message: the top bit the side, the remainder by 5 the
            // kind. 0x82 is 130, so secondary and a text.
            const uint8_t op = in.byte();
            TransferPacket p;
            // Four ids are few enough for begins, chunks and ends to meet on the same transfer.
            p.id = "id" + std::to_string(in.byte() % 4);
            p.source = "ipad";
            const auto side = op & 0x80 ? MacTransferStoreSeam::Side::secondary : MacTransferStoreSeam::Side::primary;
            platform::Bytes body;
            switch (op % 5) {
                case 0:
                    p.op = TransferOp::text;
                    p.text = in.text(in.byte());
                    break;
                case 1:
                case 3:
                    p.op = op % 5 == 1 ? TransferOp::fileBegin : TransferOp::fileEnd;
                    p.fileName = in.text(in.byte());
                    p.mimeType = kMimes[in.byte() % 5];
                    // Ranges from -10 to 199,989, so zero and negative sizes occur too.
                    p.totalBytes = static_cast<int64_t>(in.u32() % 200'000) - 10;
                    break;
                case 2: {
                    p.op = TransferOp::fileChunk;
                    p.offset = static_cast<int64_t>(in.u32() % 100'000) - 10;
                    const size_t n = in.u32() % 60'000;
                    const auto bytes = in.text(n);
                    body.assign(bytes.begin(), bytes.end());
                    // An odd byte claims the true length, an even one the length asked for. If n
                    // is 500 and 20 bytes are left, the body has 20 and the claim, read as 0 at
                    // the end of input, is 500.
                    p.chunkBytes = in.byte() & 1 ? static_cast<int64_t>(body.size()) : static_cast<int64_t>(n);
                    break;
                }
                default:
                    // Moves time on by 0 to 255 seconds between messages; `continue` goes back to
                    // the loop, so nothing is handed to the receiver.
                    w.clock.advance(in.byte());
                    continue;
            }
            receiver.handle(p, body, TransferSourceDevice::ipad, side);
            // Four ids on two sides make eight combinations, so a count above 16 means transfers
            // are piling up.
            if (receiver.pendingCount() > 16) std::abort();
        }
        // Checked while transfers may still be open, so a part file must be a plain file inside
        // the inbox as well.
        checkTree(w);
    }
    // The receiver is gone: no part file outlives it.
    checkTree(w);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(w.inbox, ec)) {
        if (TransferInboxNames::isPartFileName(e.path().filename().string())) std::abort();
    }
    // Comes after the checks, so leftovers are seen first and the next input starts with an empty
    // inbox.
    clearInbox(w);
    return 0;
}
