/*
 * Runs a CommandServer on loopback ports and checks its replies, the requests its handler sees,
 * its log lines and the port it advertises. The fixture runs the io_context on one background
 * thread, while the test body plays the client through test::exchange. The handler callback
 * appends to plain vectors on that background thread. A test therefore sets `handler` before
 * startServer() and calls stop(), which joins the thread, before it reads `requests` or `callers`.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "LoopbackClient.h"
#include "helper/CommandServer.h"
#include "helper/sim/RecordingHelperLog.h"
#include "helper/sim/SimBonjourAdvertiser.h"

namespace corvix {
namespace {

using nlohmann::json;

class CommandServerTest : public ::testing::Test {
protected:
    // Also covers a test that a failed ASSERT ends early: destroying a std::thread that is still
    // joinable would terminate the whole test program.
    void TearDown() override { stop(); }

    // Returns what start() reported, but launches the io thread either way, so stop() works the
    // same after a failed start.
    bool startServer(std::vector<uint16_t> ports, double readTimeout = 10.0) {
        CommandServer::Options options;
        options.candidatePorts = std::move(ports);
        options.readTimeout = readTimeout;
        options.loopbackOnly = true;
        server = std::make_unique<CommandServer>(
            io, log, advertiser,
            [this](const json& request, const std::string& caller) {
                // Recorded before `handler` runs, so a request counts even while its handler is
                // still blocked.
                requests.push_back(request);
                callers.push_back(caller);
                return handler ? handler(request) : json{{"ok", true}};
            },
            options);
        const bool started = server->start();
        thread = std::thread([this] {
            // Without the guard, run() would return as soon as nothing is pending, for instance
            // after a failed start, and the task posted by stop() would never run.
            auto work = asio::make_work_guard(io);
            io.run();
        });
        return started;
    }

    void stop() {
        // False after the first join, so TearDown can follow an explicit stop() in the test body.
        if (!thread.joinable()) return;
        // The server is destroyed on the io thread, so this cannot overlap with a handler running
        // there. io.stop() must follow because the work guard would otherwise keep run() going and
        // the join would hang.
        asio::post(io, [this] {
            server.reset();
            io.stop();
        });
        thread.join();
    }

    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : log.lines()) {
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        }
        return found;
    }

    // Members are destroyed in reverse order, so io, log and advertiser outlive the server that
    // was built with them.
    asio::io_context io;
    RecordingHelperLog log;
    SimBonjourAdvertiser advertiser;
    std::unique_ptr<CommandServer> server;
    std::thread thread;
    std::vector<json> requests;  // touched only on the server thread until it stops
    std::vector<std::string> callers;
    // When left empty, each request is answered with {"ok":true}.
    std::function<json(const json&)> handler;
};

TEST_F(CommandServerTest, AnswersOneCommandAndCloses) {
    const uint16_t port = test::freeLoopbackPort();
    handler = [](const json&) { return json{{"ok", true}, {"app", "stopped"}}; };
    ASSERT_TRUE(startServer({port}));
    // nlohmann::json keeps object keys sorted, which is why "app" comes before "ok" in the reply.
    EXPECT_EQ(test::exchange(port, R"({"cmd":"status"})"), R"({"app":"stopped","ok":true})");
    stop();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], json({{"cmd", "status"}}));
    // The handler hears who asked, without the port.
    EXPECT_EQ(callers, std::vector<std::string>{"127.0.0.1"});
    // The prefix stops at the colon because the client's port differs from run to run.
    const auto received = linesStartingWith("收到命令 status（来自 127.0.0.1:");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].ends_with("）"));
    EXPECT_EQ(advertiser.ports(), std::vector<uint16_t>{port});
    EXPECT_TRUE(log.contains("助手已就绪：端口 " + std::to_string(port) + "（1.2）"));
}

TEST_F(CommandServerTest, WhatIsNotAJsonObjectReachesTheHandlerAsAnEmptyRequest) {
    const uint16_t port = test::freeLoopbackPort();
    ASSERT_TRUE(startServer({port}));
    // Plain text, an array, a truncated object and 5000 nested open braces: each must still get a
    // reply.
    for (const std::string& bad : std::vector<std::string>{"hello", "[1,2]", R"({"cmd":)", std::string(5000, '{')}) {
        EXPECT_TRUE(test::exchange(port, bad).has_value());
    }
    stop();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) EXPECT_EQ(request, json::object());
    EXPECT_TRUE(linesStartingWith("收到命令").empty());
}

TEST_F(CommandServerTest, AnUnknownCommandIsLoggedEscaped) {
    const uint16_t port = test::freeLoopbackPort();
    ASSERT_TRUE(startServer({port}));
    // Inside the raw string \n is a JSON escape, so the parsed command holds a real newline. The
    // log must show it as a backslash and an n, keeping the entry on one line.
    EXPECT_TRUE(test::exchange(port, R"({"cmd":"evil\n[00-00 00:00:00] 助手启动"})"));
    stop();
    const auto received = linesStartingWith("收到命令 evil\\n[00-00 00:00:00] 助手启动（来自 ");
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(CommandServerTest, AConnectionThatSendsNothingGetsNoReply) {
    const uint16_t port = test::freeLoopbackPort();
    ASSERT_TRUE(startServer({port}));
    // A result without a value would not equal "", so this also proves that the exchange itself
    // succeeded.
    EXPECT_EQ(test::exchange(port, "", 10, false), "");
    stop();
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(log.lines().size(), 1u);  // the ready line only
}

TEST_F(CommandServerTest, ASilentConnectionIsClosedAfterTheReadTimeout) {
    const uint16_t port = test::freeLoopbackPort();
    ASSERT_TRUE(startServer({port}, 0.05));
    EXPECT_EQ(test::exchange(port, "", 10, true), "");
    stop();
    EXPECT_TRUE(requests.empty());
}

TEST_F(CommandServerTest, CommandsAreServedOneAtATime) {
    const uint16_t port = test::freeLoopbackPort();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> active{0};
    std::atomic<int> mostActive{0};
    std::promise<void> firstArrived;
    handler = [&](const json& request) {
        // Gives 1 while requests take turns; an overlapping second one would raise it to 2.
        mostActive = std::max(mostActive.load(), ++active);
        if (request["cmd"] == "resume") {
            firstArrived.set_value();
            released.wait();
        }
        --active;
        return json{{"done", request["cmd"]}};
    };
    ASSERT_TRUE(startServer({port}));
    auto first = std::async(std::launch::async, [&] { return test::exchange(port, R"({"cmd":"resume"})"); });
    // Fixes the order: the second request starts only once the first is inside the handler.
    firstArrived.get_future().wait();
    auto second = std::async(std::launch::async, [&] { return test::exchange(port, R"({"cmd":"status"})"); });
    // The second request is sent while the first holds the server; it is read only after.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Must come before first.get(), which would otherwise wait forever on the blocked handler.
    release.set_value();
    EXPECT_EQ(first.get(), R"({"done":"resume"})");
    EXPECT_EQ(second.get(), R"({"done":"status"})");
    stop();
    EXPECT_EQ(mostActive.load(), 1);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["cmd"], "resume");
}

TEST_F(CommandServerTest, ATakenPortMovesOnToTheNextCandidate) {
    asio::io_context other;
    // Port 0 lets the system pick a free port, and the open acceptor keeps it occupied for the
    // whole test.
    asio::ip::tcp::acceptor taken(other, {asio::ip::address_v4::loopback(), 0});
    const uint16_t busy = taken.local_endpoint().port();
    const uint16_t next = test::freeLoopbackPort();
    ASSERT_TRUE(startServer({busy, next}));
    EXPECT_EQ(server->port(), next);
    // Comparing the whole log also rules out extra lines: one failure, then the ready line.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"端口 " + std::to_string(busy) + " 起不来（Address already in use），试下一个",
                                        "助手已就绪：端口 " + std::to_string(next) + "（1.2）"}));
    EXPECT_EQ(advertiser.ports(), std::vector<uint16_t>{next});
    EXPECT_TRUE(test::exchange(next, R"({"cmd":"status"})").has_value());
}

TEST_F(CommandServerTest, NoUsablePortLeavesTheHelperWithoutAServer) {
    asio::io_context other;
    asio::ip::tcp::acceptor taken(other, {asio::ip::address_v4::loopback(), 0});
    const uint16_t busy = taken.local_endpoint().port();
    EXPECT_FALSE(startServer({busy}));
    EXPECT_EQ(server->port(), std::nullopt);
    EXPECT_TRUE(log.contains("❌ 所有候选端口都起不来，助手不可用"));
    EXPECT_TRUE(advertiser.ports().empty());
}

TEST(CommandServerEndpointTest, WritesAddressAndPort) {
    using asio::ip::make_address;
    using asio::ip::tcp;
    EXPECT_EQ(CommandServer::endpointText({make_address("192.168.1.9"), 50123}), "192.168.1.9:50123");
    // An IPv4-mapped IPv6 address is written in plain IPv4 form.
    EXPECT_EQ(CommandServer::endpointText({make_address("::ffff:10.0.0.2"), 7}), "10.0.0.2:7");
    // The brackets keep the address's own colons apart from the one before the port.
    EXPECT_EQ(CommandServer::endpointText({make_address("fe80::1"), 63600}), "[fe80::1]:63600");
}

}  // namespace
}  // namespace corvix
