// The built app over a damaged transfer history: it starts, sets the file aside whole with one
// line naming the kept copy, and the orderly quit writes a history of its own beside it; the
// kept copies the damaged history names stay with it. And the order the history keeps items in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TrustedTabletApp.h"
#include "transfer/wire/TransferHistory.h"
#include "transfer/wire/TransferLimits.h"
#include "transfer/wire/TransferPacket.h"
#include "transfer/wire/TransferSyncPacket.h"

// A namespace of its own: the unity build puts this file beside the other process tests.
namespace history_process {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;

class LumaroHistoryProcessTest : public TrustedTabletAppTest {
protected:
    std::string folder() const { return home / "Library/Application Support/Corvix/TransferHistory"; }
    std::string manifest() const { return folder() + "/manifest.json"; }
    std::vector<std::string> keptCopies() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder(), ec)) {
            if (e.path().filename().string().starts_with("manifest.json.unreadable-")) out.push_back(e.path());
        }
        return out;
    }
    // The orderly quit, which writes the history at once; false when the app did not end.
    bool quitOrderly() {
        if (::kill(pid, SIGTERM) != 0) return false;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // A text from the tablet, and a listed answer after it to show the app has taken it.
    void sendText(const std::string& id, double sentAt) {
        TransferPacket text;
        text.op = TransferOp::text;
        text.id = id;
        text.senderName = "Test iPad";
        text.source = "ipad";
        text.sentAt = sentAt;
        text.text = "开机后的消息";
        ASSERT_TRUE(link->send(M::transfer(text, {})));
        ASSERT_TRUE(link->send(M::requestList(ListKind::switchableApps)));
        ASSERT_TRUE(link->receiveKind(Kind::listPayload, 10.0)) << appLog();
    }
    void TearDown() override { stopApp(); }
};

TEST_F(LumaroHistoryProcessTest, ACutManifestIsKeptWholeAcrossAQuit) {
    const std::string whole = R"({"version":1,"entries":[{"id":"EARLIER","fromMe":false,"at":1700000000,"kind":"text",)"
                              R"("text":"上次的消息","name":"","mime":"","bytes":15,"source":"ipad"}]})";
    const std::string cut = whole.substr(0, whole.size() - 3);
    ASSERT_TRUE(platform::files::createDirectories(folder(), 0700));
    ASSERT_TRUE(platform::files::atomicWrite(manifest(), cut, 0600));

    lumaro::test::XvfbServer::Options options;
    startTrustedApp(options);
    if (!started()) return;

    // A text arrives before the quit, which writes the history at once.
    sendText("AFTER-START", 1'700'000'100);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(quitOrderly()) << "the app did not quit\n" << appLog();

    const auto copies = keptCopies();
    ASSERT_EQ(copies.size(), 1u) << appLog();
    EXPECT_EQ(platform::files::readFile(copies[0]), cut) << "the kept copy holds the original bytes";
    const std::string log = appLog();
    const std::string line = "读不了 " + manifest() + "（";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "one line";
    EXPECT_NE(log.find("原文件整份留在 " + copies[0]), std::string::npos) << log;

    const auto written = platform::files::readFile(manifest());
    ASSERT_TRUE(written) << log;
    const auto history = TransferHistoryManifest::fromJSONText(*written);
    ASSERT_TRUE(history) << *written;
    ASSERT_EQ(history->entries.size(), 1u);
    EXPECT_EQ(history->entries[0].id, "AFTER-START");
}

// A damaged history that names kept pasted pictures and long texts, and two starts in a row,
// each with a history of its own: every one of those files is still on disk beside the
// set-aside manifest, which can no longer say which of them it needs.
TEST_F(LumaroHistoryProcessTest, TheKeptCopiesADamagedHistoryNamesOutlastTwoStarts) {
    const std::vector<std::string> copies{
        folder() + "/PastedPictures/待发图片-20231114-221320-0badf00d.png",
        folder() + "/PastedPictures/待发图片-20231114-221325-feedbeef.png",
        folder() + "/LongTexts/" + std::string(64, 'a') + ".txt",
        folder() + "/LongTexts/" + std::string(64, 'b') + ".txt",
    };
    std::string entries;
    for (size_t i = 0; i < copies.size(); ++i) {
        const bool picture = copies[i].find("/PastedPictures/") != std::string::npos;
        ASSERT_TRUE(platform::files::createDirectories(platform::files::parentPath(copies[i]), 0700));
        ASSERT_TRUE(platform::files::atomicWrite(copies[i], picture ? "png" : std::string(70'000, 'x'), 0600));
        if (!entries.empty()) entries += ",";
        entries += R"({"id":"KEPT-)" + std::to_string(i) + R"(","fromMe":)" + (picture ? "true" : "false") +
                   R"(,"at":)" + std::to_string(1'700'000'000 + i) + R"(,"kind":")" + (picture ? "image" : "text") +
                   R"(","text":"xx","name":"","mime":"","bytes":3,"payloadPath":")" + copies[i] +
                   R"(","source":"ipad"})";
    }
    const std::string whole = R"({"version":1,"entries":[)" + entries + "]}";
    ASSERT_TRUE(platform::files::atomicWrite(manifest(), whole.substr(0, whole.size() - 3), 0600));

    lumaro::test::XvfbServer::Options options;
    startTrustedApp(options);
    if (!started()) return;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("start " + std::to_string(run));
        if (run == 2) {
            // The same display, a fresh start of the app on the history the first one wrote.
            link.reset();
            if (probe) XCloseDisplay(probe);
            probe = nullptr;
            platform::files::removeFile(home / "Library/Application Support/Corvix/server-port");
            startTrustedAppOn(server->displayName());
            if (!started()) return;
        }
        sendText("RUN-" + std::to_string(run), 1'700'000'100 + run);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(quitOrderly()) << "the app did not quit\n" << appLog();
        for (const auto& copy : copies) EXPECT_TRUE(platform::files::exists(copy)) << copy << "\n" << appLog();
        EXPECT_EQ(keptCopies().size(), 1u);
    }
    // The history in use is the second start's own.
    const auto written = platform::files::readFile(manifest());
    ASSERT_TRUE(written);
    const auto history = TransferHistoryManifest::fromJSONText(*written);
    ASSERT_TRUE(history) << *written;
    std::vector<std::string> ids;
    for (const auto& entry : history->entries) ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"RUN-1", "RUN-2"}));
    EXPECT_EQ(appLog().find("清掉历史里已没有的"), std::string::npos) << appLog();
}

// Pictures, files and texts interleaved on one link, the files' chunks spread between the
// others so that the files end in another order than they began: the transcript (as a sync
// hands it to the tablet) and the history the quit writes hold them in the order of their first
// message on the wire.
TEST_F(LumaroHistoryProcessTest, ItemsKeepTheOrderOfTheirFirstMessageOnTheWire) {
    lumaro::test::XvfbServer::Options options;
    startTrustedApp(options);
    if (!started()) return;
    // The tablet's stamps run a minute behind, as after a while offline: each item's place is
    // its own first message's, never the time the Mac got to it.
    const double base = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 60;
    int sent = 0;
    const auto send = [&](TransferPacket packet, platform::Bytes body = {}) {
        packet.senderName = "Test iPad";
        packet.source = "ipad";
        packet.sentAt = base + 0.25 * sent++;
        ASSERT_TRUE(link->send(M::transfer(packet, std::move(body)))) << appLog();
    };
    const auto bytes = [](size_t size, uint8_t seed) {
        platform::Bytes out(size);
        for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
        return out;
    };
    struct File {
        std::string id;
        std::string name;
        std::string mime;
        platform::Bytes data;
    };
    const File picture1{"WIRE-P1", "wire-first.png", "image/png", bytes(100'000, 3)};
    const File report{"WIRE-F1", "wire-report.pdf", "application/pdf", bytes(60'000, 5)};
    const File picture2{"WIRE-P2", "wire-second.png", "image/png", bytes(30'000, 7)};
    // A file's first or last message: its name, type and size.
    const auto framing = [&](const File& f, TransferOp op) {
        TransferPacket p;
        p.op = op;
        p.id = f.id;
        p.fileName = f.name;
        p.mimeType = f.mime;
        p.totalBytes = static_cast<int64_t>(f.data.size());
        send(p);
    };
    const auto begin = [&](const File& f) { framing(f, TransferOp::fileBegin); };
    const auto chunk = [&](const File& f, size_t index) {
        const size_t at = index * static_cast<size_t>(TransferLimits::chunkBytes);
        const size_t n = std::min(static_cast<size_t>(TransferLimits::chunkBytes), f.data.size() - at);
        TransferPacket p;
        p.op = TransferOp::fileChunk;
        p.id = f.id;
        p.offset = static_cast<int64_t>(at);
        p.chunkBytes = static_cast<int64_t>(n);
        send(p, platform::Bytes(f.data.begin() + static_cast<std::ptrdiff_t>(at),
                                f.data.begin() + static_cast<std::ptrdiff_t>(at + n)));
    };
    const auto end = [&](const File& f) { framing(f, TransferOp::fileEnd); };
    const auto text = [&](const std::string& id) {
        TransferPacket p;
        p.op = TransferOp::text;
        p.id = id;
        p.text = "文字 " + id;
        send(p);
    };
    begin(picture1);
    text("WIRE-T1");
    chunk(picture1, 0);
    begin(report);
    chunk(report, 0);
    text("WIRE-T2");
    begin(picture2);
    chunk(picture2, 0);
    end(picture2);  // the last picture ends first
    chunk(picture1, 1);
    text("WIRE-T3");
    chunk(report, 1);
    end(report);
    chunk(picture1, 2);
    text("WIRE-T4");
    end(picture1);  // the first picture ends last
    text("WIRE-T5");
    if (HasFatalFailure()) return;
    const std::vector<std::string> wire{"WIRE-P1", "WIRE-T1", "WIRE-F1", "WIRE-T2",
                                        "WIRE-P2", "WIRE-T3", "WIRE-T4", "WIRE-T5"};

    // The transcript as a sync from nothing hands it over, once every item is in it.
    std::vector<std::string> shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shown.size() < wire.size() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(link->send(M::transferSync({TransferSyncOp::state, 0, 0, {}})));
        const auto reply = link->receiveKind(Kind::transferSync, 10.0);
        ASSERT_TRUE(reply) << appLog();
        shown.clear();
        for (const auto& entry : reply->as<TransferSyncPacket>()->entries) shown.push_back(entry.id);
        if (shown.size() < wire.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(shown, wire) << appLog();

    ASSERT_TRUE(quitOrderly()) << "the app did not quit\n" << appLog();
    const auto written = platform::files::readFile(manifest());
    ASSERT_TRUE(written) << appLog();
    const auto history = TransferHistoryManifest::fromJSONText(*written);
    ASSERT_TRUE(history) << *written;
    std::vector<std::string> kept;
    for (const auto& entry : history->entries) kept.push_back(entry.id);
    EXPECT_EQ(kept, wire);
    for (const auto* f : {&picture1, &report, &picture2}) {
        const auto saved = platform::files::readFile(home / ("Downloads/Corvix/" + f->name), 1u << 20);
        ASSERT_TRUE(saved) << f->name;
        EXPECT_TRUE(*saved == std::string(f->data.begin(), f->data.end())) << f->name;
    }
}

}  // namespace history_process
