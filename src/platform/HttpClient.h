#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Executor.h"

namespace platform {

class Settings;

// Why a request got no HTTP answer.
enum class HttpError {
    none,
    notConnectedToInternet,
    cannotFindHost,
    timedOut,
    networkConnectionLost,
    cancelled,
    other,
};

struct HttpResponse {
    HttpError error = HttpError::none;
    // The system's text for the error; empty without one.
    std::string errorText;
    // The final answer's status (after redirects); 0 without an answer.
    int status = 0;
    // The body (for `get`); absent when the answer had none.
    std::optional<std::string> body;
    // The request ended (error `other`) because the body passed `maxBodyBytes`.
    bool bodyTooLong = false;
};

struct HttpGetRequest {
    std::string url;
    std::map<std::string, std::string> headers;
    double timeoutSeconds = 60;
    // A longer body ends the request with `other` and `bodyTooLong`.
    size_t maxBodyBytes = 1 << 20;
};

struct HttpDownloadRequest {
    std::string url;
    // Where the body is written (created exclusively, owner-only).
    std::string destination;
    // Longest silence, and longest whole transfer.
    double idleTimeoutSeconds = 30;
    double totalTimeoutSeconds = 300;
    // A longer body ends the download with `other` and `bodyTooLong`.
    uint64_t maxBytes = uint64_t{1} << 30;
};

// A running download; cancelling makes it end with `cancelled`.
class HttpTransfer {
public:
    virtual ~HttpTransfer() = default;
    virtual void cancel() = 0;
};

// HTTP requests whose answers arrive on a queue the caller names. Each answer comes exactly once.
class HttpClient {
public:
    using Completion = std::function<void(HttpResponse)>;
    // Bytes written so far, and expected in all (-1 when the server did not say).
    using Progress = std::function<void(int64_t written, int64_t expected)>;

    virtual ~HttpClient() = default;
    virtual void get(const HttpGetRequest& request, Queue& answerQueue, Completion completion) = 0;
    virtual std::shared_ptr<HttpTransfer> download(const HttpDownloadRequest& request, Queue& answerQueue,
                                                   Progress progress, Completion completion) = 0;
};

// HTTPS through libcurl, each request on a thread of its own: peer and host verified, https
// also for every redirect (at most 5), no cookies. `caFile` replaces the system's trust store.
class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(std::optional<std::string> caFile = std::nullopt);
    // The user default that names a CA file to trust instead of the system's (tests point a
    // started app at their own HTTPS server with it).
    static constexpr const char* kCAFileSettingKey = "lm.platform.httpCAFile";
    static std::optional<std::string> caFileSetting(const Settings& settings);
    void get(const HttpGetRequest& request, Queue& answerQueue, Completion completion) override;
    std::shared_ptr<HttpTransfer> download(const HttpDownloadRequest& request, Queue& answerQueue, Progress progress,
                                           Completion completion) override;

private:
    std::optional<std::string> caFile_;
};

// Keeps every request until the test answers it.
class ScriptedHttpClient final : public HttpClient {
public:
    struct Pending {
        HttpGetRequest get;
        HttpDownloadRequest download;
        bool isDownload = false;
        Queue* queue = nullptr;
        Completion completion;
        Progress progress;
        std::shared_ptr<bool> cancelled;
    };

    void get(const HttpGetRequest& request, Queue& answerQueue, Completion completion) override;
    std::shared_ptr<HttpTransfer> download(const HttpDownloadRequest& request, Queue& answerQueue, Progress progress,
                                           Completion completion) override;

    size_t pendingCount() const;
    // Every request made so far, in order.
    std::vector<std::string> requestedURLs() const;
    std::optional<HttpGetRequest> lastGet() const;
    // Answers the oldest pending request (its queue gets the answer).
    void answerNext(HttpResponse response);
    // For a download: writes `body` to its destination, reports progress, then answers.
    void finishNextDownload(int status, const std::string& body, int64_t expected);
    void progressNextDownload(int64_t written, int64_t expected);
    bool nextWasCancelled() const;

private:
    mutable std::mutex mutex_;
    std::deque<Pending> pending_;
    std::vector<std::string> urls_;
    std::optional<HttpGetRequest> lastGet_;
};

}  // namespace platform
