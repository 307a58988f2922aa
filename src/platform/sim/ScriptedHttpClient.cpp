/*
 * Queues HTTP requests instead of sending them, so that a test decides when and how each one ends.
 * Gets and downloads share one first-in, first-out list, and the answer and progress calls act on
 * its front entry. Callbacks are posted to the queue given with the request, never run inside the
 * call that triggers them. That queue is held by plain pointer, so it must outlive the pending
 * request.
 */
#include <fstream>

#include "platform/HttpClient.h"

namespace platform {

namespace {

// Cancelling only raises a flag shared with the pending entry. The entry keeps its place in the
// list until `answerNext` reaches it and reports the cancellation.
class ScriptedTransfer final : public HttpTransfer {
public:
    explicit ScriptedTransfer(std::shared_ptr<bool> flag) : flag_(std::move(flag)) {}
    void cancel() override { *flag_ = true; }

private:
    std::shared_ptr<bool> flag_;
};

}  // namespace

void ScriptedHttpClient::get(const HttpGetRequest& request, Queue& answerQueue, Completion completion) {
    std::lock_guard lock(mutex_);
    Pending p;
    p.get = request;
    p.queue = &answerQueue;
    p.completion = std::move(completion);
    p.cancelled = std::make_shared<bool>(false);
    pending_.push_back(std::move(p));
    urls_.push_back(request.url);
    lastGet_ = request;
}

std::shared_ptr<HttpTransfer> ScriptedHttpClient::download(const HttpDownloadRequest& request, Queue& answerQueue,
                                                           Progress progress, Completion completion) {
    std::lock_guard lock(mutex_);
    Pending p;
    p.download = request;
    p.isDownload = true;
    p.queue = &answerQueue;
    p.completion = std::move(completion);
    p.progress = std::move(progress);
    p.cancelled = std::make_shared<bool>(false);
    auto transfer = std::make_shared<ScriptedTransfer>(p.cancelled);
    pending_.push_back(std::move(p));
    urls_.push_back(request.url);
    return transfer;
}

size_t ScriptedHttpClient::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::vector<std::string> ScriptedHttpClient::requestedURLs() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

std::optional<HttpGetRequest> ScriptedHttpClient::lastGet() const {
    std::lock_guard lock(mutex_);
    return lastGet_;
}

bool ScriptedHttpClient::nextWasCancelled() const {
    std::lock_guard lock(mutex_);
    return !pending_.empty() && *pending_.front().cancelled;
}

// The entry is moved out under the lock, and its completion is posted after the lock is released.
void ScriptedHttpClient::answerNext(HttpResponse response) {
    Pending p;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return;
        p = std::move(pending_.front());
        pending_.pop_front();
    }
    // Cancellation wins over whatever the test supplied. The replacement has no body, so the size
    // check below cannot change it again.
    if (*p.cancelled) response = HttpResponse{HttpError::cancelled, "cancelled", 0, std::nullopt, false};
    // Applies to gets only. With `maxBodyBytes` 10, a 10-byte body passes and an 11-byte one
    // becomes an error without a body.
    if (!p.isDownload && response.body && response.body->size() > p.get.maxBodyBytes) {
        response = HttpResponse{HttpError::other, "body too long", 0, std::nullopt, true};
    }
    p.queue->async([completion = std::move(p.completion), response = std::move(response)] { completion(response); });
}

// The download stays at the front, so this can be called repeatedly before it is finished.
void ScriptedHttpClient::progressNextDownload(int64_t written, int64_t expected) {
    std::lock_guard lock(mutex_);
    if (pending_.empty() || !pending_.front().isDownload) return;
    auto progress = pending_.front().progress;
    pending_.front().queue->async([progress, written, expected] { progress(written, expected); });
}

void ScriptedHttpClient::finishNextDownload(int status, const std::string& body, int64_t expected) {
    std::string destination;
    {
        // The lock covers only reading the destination, because both calls at the end lock
        // `mutex_` themselves.
        std::lock_guard lock(mutex_);
        if (pending_.empty() || !pending_.front().isDownload) return;
        destination = pending_.front().download.destination;
    }
    {
        // Closing the stream at the end of this block flushes the file before the completion is
        // posted, so the handler can read it.
        std::ofstream out(destination, std::ios::binary | std::ios::trunc);
        out << body;
    }
    progressNextDownload(static_cast<int64_t>(body.size()), expected);
    answerNext(HttpResponse{HttpError::none, "", status, std::nullopt, false});
}

}  // namespace platform
