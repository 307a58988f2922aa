/*
 * Drives the real client over loopback TLS and checks what reaches the callbacks. Tests put routes
 * on the fixture's server, start a get or a download, then run the executor until the answer lands
 * in an optional, since callbacks are delivered through its main queue. The fixture's client is
 * built from the server's own certificate, so a refusal in the redirect and download tests has
 * another cause than trust. Downloads go into a temporary folder that is removed with the fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/HttpClient.h"
#include "platform/sim/VirtualExecutor.h"
#include "support/TestHttpsServer.h"

namespace platform {
namespace {

// The real client against a loopback HTTPS server that trusts only its own certificate.
class CurlHttpClientTest : public ::testing::Test {
protected:
    CurlHttpClientTest() : client(server.certificateFile()) {
        // mkdtemp writes the chosen name over the X characters in place, so it needs a writable
        // string, not a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "lumaro-http-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~CurlHttpClientTest() override { std::filesystem::remove_all(folder); }

    // Turns the asynchronous get into a blocking call for the tests. The callback fills a local,
    // and running the executor is what lets it arrive. With no answer the expectation fails, yet a
    // default response comes back, so the caller's own checks still run. The default cap is 1 <<
    // 20, or 1,048,576 bytes.
    HttpResponse get(const std::string& url, size_t cap = 1 << 20) {
        std::optional<HttpResponse> answer;
        HttpGetRequest request;
        request.url = url;
        request.timeoutSeconds = 10;
        request.maxBodyBytes = cap;
        client.get(request, executor.mainQueue(), [&](HttpResponse r) { answer = std::move(r); });
        EXPECT_TRUE(executor.runUntil([&] { return answer.has_value(); }, 20));
        return answer.value_or(HttpResponse{});
    }

    // Declaration order matters here: the executor takes the clock, and the client takes the
    // server's certificate path, so both must be built after what they use. Destruction runs in
    // reverse, which ends the client before the server and the executor.
    TestClock clock;
    VirtualExecutor executor{clock};
    testing_support::TestHttpsServer server;
    CurlHttpClient client;
    std::string folder;
};

TEST_F(CurlHttpClientTest, GetsAndFollowsHttpsRedirectsOnly) {
    server.serve("/feed", {200, "body", {}});
    server.serve("/moved", {302, "", {{"Location", server.url("/feed")}}});
    server.serve("/plain", {302, "", {{"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/feed"}}});
    // Redirects to itself, so nothing but a limit on redirects can end the request.
    server.serve("/loop", {302, "", {{"Location", server.url("/loop")}}});

    const auto direct = get(server.url("/feed"));
    EXPECT_EQ(direct.error, HttpError::none);
    EXPECT_EQ(direct.status, 200);
    EXPECT_EQ(direct.body, "body");

    const auto moved = get(server.url("/moved"));
    EXPECT_EQ(moved.status, 200);
    EXPECT_EQ(moved.body, "body");

    EXPECT_EQ(get(server.url("/plain")).error, HttpError::other);  // no step down to http
    EXPECT_EQ(get(server.url("/loop")).error, HttpError::other);   // at most 5 redirects
    // Plain http is refused as a first address too, not just as the target of a redirect.
    EXPECT_EQ(get("http://127.0.0.1:" + std::to_string(server.port()) + "/feed").error, HttpError::other);

    const auto missing = get(server.url("/none"));
    // A 404 is a complete answer: the error stays none and the caller has to look at the status.
    EXPECT_EQ(missing.error, HttpError::none);
    EXPECT_EQ(missing.status, 404);

    // "body" is 4 bytes, so a cap of 3 is passed by a single byte. The flag tells this apart from
    // the other failures that share HttpError::other.
    const auto capped = get(server.url("/feed"), 3);
    EXPECT_EQ(capped.error, HttpError::other);
    EXPECT_TRUE(capped.bodyTooLong);
}

TEST_F(CurlHttpClientTest, RefusesAServerItDoesNotTrust) {
    // The folder is new and nothing creates this file, so the client has no certificate to check
    // the server against. The fixture's own client would accept the same server.
    CurlHttpClient stranger(folder + "/no-such-ca.pem");
    server.serve("/feed", {200, "body", {}});
    std::optional<HttpResponse> answer;
    HttpGetRequest request;
    request.url = server.url("/feed");
    stranger.get(request, executor.mainQueue(), [&](HttpResponse r) { answer = std::move(r); });
    ASSERT_TRUE(executor.runUntil([&] { return answer.has_value(); }, 20));
    // The exact error is left open; what counts is that the request fails and no part of the body
    // is handed over.
    EXPECT_NE(answer->error, HttpError::none);
    EXPECT_FALSE(answer->body);
}

TEST_F(CurlHttpClientTest, DownloadsToANewFileWithProgress) {
    const std::string payload(300'000, 'z');
    server.serve("/pkg.tar.gz", {200, payload, {}});
    HttpDownloadRequest request;
    request.url = server.url("/pkg.tar.gz");
    request.destination = folder + "/pkg";
    int64_t lastWritten = 0, lastExpected = 0;
    std::optional<HttpResponse> answer;
    client.download(
        request, executor.mainQueue(),
        [&](int64_t written, int64_t expected) {
            // Progress is a running total, so it may repeat a value but must not go back.
            EXPECT_GE(written, lastWritten);
            lastWritten = written;
            lastExpected = expected;
        },
        [&](HttpResponse r) { answer = std::move(r); });
    ASSERT_TRUE(executor.runUntil([&] { return answer.has_value(); }, 20));
    EXPECT_EQ(answer->error, HttpError::none);
    EXPECT_EQ(answer->status, 200);
    // The last report has to cover the whole file: 300,000 written of 300,000 expected.
    EXPECT_EQ(lastWritten, static_cast<int64_t>(payload.size()));
    EXPECT_EQ(lastExpected, static_cast<int64_t>(payload.size()));
    std::ifstream in(request.destination, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), payload);
    // Compares all nine permission bits, so the file must be exactly 0600, with nothing for group
    // or others.
    EXPECT_EQ(std::filesystem::status(request.destination).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // An existing file is never written through.
    std::optional<HttpResponse> again;
    client.download(
        request, executor.mainQueue(), [](int64_t, int64_t) {}, [&](HttpResponse r) { again = r; });
    ASSERT_TRUE(executor.runUntil([&] { return again.has_value(); }, 20));
    EXPECT_EQ(again->error, HttpError::other);

    // Nor is a body past the cap kept going.
    request.destination = folder + "/capped";
    request.maxBytes = 1000;
    std::optional<HttpResponse> capped;
    client.download(
        request, executor.mainQueue(), [](int64_t, int64_t) {}, [&](HttpResponse r) { capped = r; });
    ASSERT_TRUE(executor.runUntil([&] { return capped.has_value(); }, 20));
    EXPECT_EQ(capped->error, HttpError::other);
    EXPECT_TRUE(capped->bodyTooLong);
}

TEST_F(CurlHttpClientTest, ACancelledDownloadEndsCancelled) {
    server.serve("/pkg.tar.gz", {200, std::string(300'000, 'z'), {}});
    HttpDownloadRequest request;
    request.url = server.url("/pkg.tar.gz");
    request.destination = folder + "/pkg";
    std::optional<HttpResponse> answer;
    auto transfer = client.download(
        request, executor.mainQueue(), [](int64_t, int64_t) {}, [&](HttpResponse r) { answer = std::move(r); });
    // Cancelled before the test first runs the executor. The completion callback must still come,
    // since a caller waiting for it would otherwise hang.
    transfer->cancel();
    ASSERT_TRUE(executor.runUntil([&] { return answer.has_value(); }, 20));
    EXPECT_EQ(answer->error, HttpError::cancelled);
}

// A server that answers too late, or drops the connection, ends the request with an error and
// no body, within the request's own time-out.
TEST_F(CurlHttpClientTest, ALateAnswerTimesOutAndAResetIsALostConnection) {
    // The delay of 3.0 is well past the 0.5 time-out that ask sets, so the answer cannot come in
    // time.
    server.serve("/slow", {200, "late", {}, 3.0});
    server.serve("/reset", {200, "never", {}, 0, true});
    const auto ask = [&](const std::string& path) {
        std::optional<HttpResponse> answer;
        HttpGetRequest request;
        request.url = server.url(path);
        request.timeoutSeconds = 0.5;
        client.get(request, executor.mainQueue(), [&](HttpResponse r) { answer = std::move(r); });
        EXPECT_TRUE(executor.runUntil([&] { return answer.has_value(); }, 20));
        return answer.value_or(HttpResponse{});
    };
    // The reset first: the server answers one connection at a time.
    const auto reset = ask("/reset");
    EXPECT_NE(reset.error, HttpError::none);
    EXPECT_FALSE(reset.body);
    const auto late = ask("/slow");
    EXPECT_EQ(late.error, HttpError::timedOut);
    EXPECT_FALSE(late.body);
}

}  // namespace
}  // namespace platform
