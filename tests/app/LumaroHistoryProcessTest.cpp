// The built app over a damaged transfer history: it starts, sets the file aside whole with one
// line naming the kept copy, and the orderly quit writes a history of its own beside it; the
// kept copies the damaged history names stay with it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TrustedTabletApp.h"
#include "transfer/wire/TransferHistory.h"
#include "transfer/wire/TransferPacket.h"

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

}  // namespace history_process
