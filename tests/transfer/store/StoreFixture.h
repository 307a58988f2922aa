/*
 * Drives one transfer store in virtual time, so that saves and timeouts happen when a test
 * advances the clock and not by waiting. Tests feed it packets through helpers that each run the
 * executor until idle, then look at the store's published values, at the messages the fake links
 * recorded and at the files in the temporary home. Settings, clock, links and pasteboard are
 * shared with the store, so a test can change them while it runs. The real file system is used
 * throughout, below the log's home.
 */
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/protocol/LumaroMessage.h"
#include "platform/Files.h"
#include "platform/sim/SimPasteboard.h"
#include "platform/sim/SimulatedRandom.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/LogCapture.h"
#include "transfer/store/MacTransferStore.h"

// The hub and the second slot as the store sees them, recording what it hands them.
struct FakeTransferLinks final : TransferLinks {
    bool alive = true;
    bool primary = true;
    // The second slot is empty unless a test fills it, so by default the store has just the
    // primary to send to.
    bool secondary = false;
    std::optional<std::string> model;
    std::vector<LumaroMessage> toPeer;
    std::vector<LumaroMessage> toSecondary;

    bool hubAlive() const override { return alive; }
    // With alive off the primary cannot receive, whatever primary says. secondaryReady does not
    // look at alive, so a test sets the two apart.
    bool primaryMayReceive() const override { return alive && primary; }
    void sendToPeer(const LumaroMessage& m) override { toPeer.push_back(m); }
    bool secondaryReady() const override { return secondary; }
    void sendToSecondary(const LumaroMessage& m) override { toSecondary.push_back(m); }
    std::optional<std::string> secondaryModel() const override { return model; }

    // Picks the transfers out of what went to the primary, in sending order. Other messages, such
    // as sync packets, are left out.
    std::vector<TransferMessage> transfersToPeer() const {
        std::vector<TransferMessage> out;
        for (const auto& m : toPeer) {
            if (const auto* t = m.as<TransferMessage>()) out.push_back(*t);
        }
        return out;
    }
};

// The store on the virtual clock with a temporary home (its inbox in "Downloads/Corvix"), a
// simulated pasteboard and fake links; the log is captured on the same clock.
class StoreFixture : public ::testing::Test {
protected:
    using Side = MacTransferStoreSeam::Side;

    StoreFixture() {
        // Consent is given before the store exists; a test that wants it refused changes the
        // setting later.
        settings.setString("lm.transfer.consent", "enabled");
        MacTransferStore::Environment env{clock, executor, settings, random, windowState};
        env.pasteboard = pasteboard;
        env.images = images;
        env.inboxDirectory = inbox;
        env.temporaryDirectory = log.home() / "tmp";
        env.deviceName = [] { return std::string("Studio Mac"); };
        platform::files::createDirectories(env.temporaryDirectory);
        store = MacTransferStore::make(std::move(env));
        store->setLinks(links);
        // The subscription is kept in a member, so progress is recorded for as long as the fixture
        // lives.
        progressWatch =
            store->progress().subscribe([this](const std::optional<double>& p) { progressSeen.push_back(p); });
    }
    ~StoreFixture() override {
        // The store goes first, then the queued blocks run while the clock, links and files they
        // may use are still there.
        store.reset();
        executor.runUntilIdle();
    }

    void run() { executor.runUntilIdle(); }

    // A file in the temporary home of `size` bytes; `pattern` repeats through it.
    std::string makeFile(const std::string& name, int64_t size, std::string_view pattern = "0123456789") {
        const auto path = log.home() / ("files/" + name);
        platform::files::createDirectories(platform::files::parentPath(path));
        std::string contents;
        contents.reserve(static_cast<size_t>(size));
        // The pattern is repeated and cut at the size: 12 bytes of the default give
        // "012345678901". It must not be empty, because its length is the divisor.
        for (int64_t i = 0; i < size; ++i) contents.push_back(pattern[static_cast<size_t>(i) % pattern.size()]);
        EXPECT_TRUE(platform::files::atomicWrite(path, contents));
        return path;
    }
    // A sparse file: its size without its bytes.
    std::string makeSparseFile(const std::string& name, int64_t size) {
        const auto path = log.home() / ("files/" + name);
        platform::files::createDirectories(platform::files::parentPath(path));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        // Growing an empty file leaves a hole that reads as zeros, so a test can have a very large
        // file at almost no cost in disk or time.
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return path;
    }

    static TransferPacket packet(TransferOp op, const std::string& id) {
        TransferPacket p;
        p.op = op;
        p.id = id;
        p.senderName = "Pad";
        p.source = "ipad";
        p.sentAt = 0;
        return p;
    }
    void begin(const std::string& id, const std::string& name, int64_t total,
               const std::string& mime = "application/octet-stream", Side side = Side::primary) {
        // The name, type and total travel in the begin packet. Once run() returns, the store has
        // dealt with it, so calls to begin, chunk and end take effect in the order written.
        auto p = packet(TransferOp::fileBegin, id);
        p.fileName = name;
        p.mimeType = mime;
        p.totalBytes = total;
        store->receive(p, {}, side);
        run();
    }
    void chunk(const std::string& id, int64_t offset, const platform::Bytes& body, Side side = Side::primary) {
        auto p = packet(TransferOp::fileChunk, id);
        p.offset = offset;
        // The stated length is taken from the body, so the two agree. The offset is the caller's,
        // which lets a test skip or repeat a part.
        p.chunkBytes = static_cast<int64_t>(body.size());
        store->receive(p, body, side);
        run();
    }
    void end(const std::string& id, const std::string& name, int64_t total, Side side = Side::primary) {
        auto p = packet(TransferOp::fileEnd, id);
        p.fileName = name;
        p.totalBytes = total;
        store->receive(p, {}, side);
        run();
    }
    // One whole file from the tablet, in chunks of at most 48 KiB.
    void receiveFile(const std::string& id, const std::string& name, const platform::Bytes& bytes,
                     const std::string& mime = "application/octet-stream") {
        begin(id, name, static_cast<int64_t>(bytes.size()), mime);
        // A file of 100,000 bytes goes as 49,152, 49,152 and 1,696. An empty one has no chunk,
        // just its begin and its end.
        for (size_t at = 0; at < bytes.size(); at += 49'152) {
            const size_t n = std::min<size_t>(49'152, bytes.size() - at);
            chunk(id, static_cast<int64_t>(at), platform::Bytes(bytes.begin() + at, bytes.begin() + at + n));
        }
        end(id, name, static_cast<int64_t>(bytes.size()));
    }

    // Every entry of the inbox folder, hidden ones too.
    std::vector<std::string> inboxEntries() const {
        std::vector<std::string> out;
        // With an error code, an inbox that was never created reads as an empty list and does not
        // throw. The names are sorted because directory order is unspecified.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(inbox, ec)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    // The log owns the temporary home, so it must be declared before inbox, whose path is made
    // from it.
    LogCapture log{clock, executor};
    platform::MemorySettings settings;
    platform::SimulatedRandom random;
    std::shared_ptr<platform::SimPasteboard> pasteboard = std::make_shared<platform::SimPasteboard>();
    std::shared_ptr<platform::SimImageConverter> images = std::make_shared<platform::SimImageConverter>();
    std::shared_ptr<FakeTransferLinks> links = std::make_shared<FakeTransferLinks>();
    // Whether the transfer window is shown, as the window would set it.
    std::shared_ptr<MacTransferWindowState> windowState = std::make_shared<MacTransferWindowState>();
    std::string inbox = log.home() / "Downloads/Corvix";
    std::shared_ptr<MacTransferStore> store;
    std::vector<std::optional<double>> progressSeen;
    platform::Subscription progressWatch;
};
