// The built app receiving a file from a paired tablet over its control link: the file lands in
// the inbox byte for byte, under the name the tablet gave it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "TrustedTabletApp.h"
#include "support/Eventually.h"
#include "transfer/wire/TransferLimits.h"
#include "transfer/wire/TransferPacket.h"

namespace {

using M = LumaroMessage;

TransferPacket inboxFilePacket(TransferOp op) {
    TransferPacket p;
    p.op = op;
    p.id = "PROCESS-FILE-1";
    p.senderName = "Test iPad";
    p.source = "ipad";
    p.sentAt = 1'700'000'000.5;
    return p;
}

class LumaroTransferProcessTest : public TrustedTabletAppTest {
protected:
    void SetUp() override {
        lumaro::test::XvfbServer::Options options;
        options.windowManager = true;
        startTrustedApp(options);
    }
    void TearDown() override { stopApp(); }
};

TEST_F(LumaroTransferProcessTest, AFileFromThePairedTabletLandsInTheInboxByteForByte) {
    if (!started()) return;
    // Not a multiple of the chunk size, and bytes of every value, so a lost, doubled or shifted
    // chunk shows.
    platform::Bytes file(700'001);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    auto begin = inboxFilePacket(TransferOp::fileBegin);
    begin.fileName = "季度 报告.bin";
    begin.mimeType = "application/octet-stream";
    begin.totalBytes = static_cast<int64_t>(file.size());
    ASSERT_TRUE(link->send(M::transfer(begin, {})));
    constexpr auto kChunk = static_cast<size_t>(TransferLimits::chunkBytes);
    for (size_t at = 0; at < file.size(); at += kChunk) {
        const size_t n = std::min(kChunk, file.size() - at);
        auto piece = inboxFilePacket(TransferOp::fileChunk);
        piece.offset = static_cast<int64_t>(at);
        piece.chunkBytes = static_cast<int64_t>(n);
        ASSERT_TRUE(link->send(M::transfer(piece, platform::Bytes(file.begin() + at, file.begin() + at + n))));
    }
    auto end = begin;
    end.op = TransferOp::fileEnd;
    ASSERT_TRUE(link->send(M::transfer(end, {})));

    // The store writes the file whole once the end arrives: wait until it is there at full size.
    const std::string saved = home / "Downloads/Corvix/季度 报告.bin";
    std::optional<std::string> contents;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        contents = platform::files::readFile(saved, 2u << 20);
        if (contents && contents->size() == file.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(contents) << "nothing at " << saved << "\n" << appLog();
    ASSERT_EQ(contents->size(), file.size());
    EXPECT_TRUE(*contents == std::string(file.begin(), file.end()))
        << "the saved file differs from what the tablet sent";
}

// A Wayland session: the app says once, on the terminal and in the log, what does not work there
// and how to log in to X11 instead (Qt adds no warning of its own), and goes on serving what
// does: a tablet's ping and a file.
class LumaroWaylandProcessTest : public TrustedTabletAppTest {
protected:
    void SetUp() override {
        // Qt left to choose its platform, as in a user's session.
        environment = {{"XDG_SESSION_TYPE", "wayland"},
                       {"WAYLAND_DISPLAY", "wayland-0"},
                       {"QT_QPA_PLATFORM", ""},
                       {"LANGUAGE", "en"}};
        outputFile = home / "terminal.txt";
        lumaro::test::XvfbServer::Options options;
        options.windowManager = true;
        startTrustedApp(options);
    }
    void TearDown() override { stopApp(); }
    std::string terminal() { return platform::files::readFile(outputFile).value_or(""); }
};

TEST_F(LumaroWaylandProcessTest, SaysSoOnceAndServesPingsAndTransfers) {
    if (!started()) return;
    const std::string head = "This is a Wayland session: pointer, keyboard, the second display and window control";
    ASSERT_TRUE(waitForLog("] " + head)) << appLog();
    EXPECT_NE(appLog().find("log out, click the gear on the login screen, pick \"GNOME on Xorg\""), std::string::npos);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (terminal().find("Lumaro is running:") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One line of its own (the log's copies, printed while debugging, carry the log's prefix).
    const std::string shown = terminal();
    size_t told = 0;
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) told += line.rfind(head, 0) == 0 ? 1 : 0;
    EXPECT_EQ(told, 1u) << shown;
    // Qt says nothing of its own about a Wayland platform: the app picks X, where it works.
    EXPECT_EQ(shown.find("platform plugin"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\"wayland\""), std::string::npos) << shown;

    ASSERT_TRUE(link->send(M::ping(7)));
    EXPECT_EQ(link->receiveKind(LumaroMessage::Kind::pong, 10.0), M::pong(7)) << appLog();

    const std::string bytes = "what works on Wayland\n";
    auto begin = inboxFilePacket(TransferOp::fileBegin);
    begin.fileName = "wayland.txt";
    begin.mimeType = "text/plain";
    begin.totalBytes = static_cast<int64_t>(bytes.size());
    ASSERT_TRUE(link->send(M::transfer(begin, {})));
    auto piece = inboxFilePacket(TransferOp::fileChunk);
    piece.offset = 0;
    piece.chunkBytes = static_cast<int64_t>(bytes.size());
    ASSERT_TRUE(link->send(M::transfer(piece, platform::Bytes(bytes.begin(), bytes.end()))));
    auto end = begin;
    end.op = TransferOp::fileEnd;
    ASSERT_TRUE(link->send(M::transfer(end, {})));
    const std::string saved = home / "Downloads/Corvix/wayland.txt";
    EXPECT_TRUE(lumaro::test::eventually([&] { return platform::files::readFile(saved) == bytes; }, 30)) << appLog();
}

}  // namespace
