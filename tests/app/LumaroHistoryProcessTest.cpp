// The built app over a damaged transfer history: it starts, sets the file aside whole with one
// line naming the kept copy, and the orderly quit writes a history of its own beside it.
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

    // A text arrives before the quit; a listed answer after it shows the app has taken it.
    TransferPacket text;
    text.op = TransferOp::text;
    text.id = "AFTER-START";
    text.senderName = "Test iPad";
    text.source = "ipad";
    text.sentAt = 1'700'000'100;
    text.text = "开机后的消息";
    ASSERT_TRUE(link->send(M::transfer(text, {})));
    ASSERT_TRUE(link->send(M::requestList(ListKind::switchableApps)));
    ASSERT_TRUE(link->receiveKind(Kind::listPayload, 10.0)) << appLog();

    // The orderly quit writes the history at once.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    std::optional<int> exited;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!exited && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = status;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_TRUE(exited) << "the app did not quit\n" << appLog();
    pid = -1;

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

}  // namespace history_process
