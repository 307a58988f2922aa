/*
 * Fetches https URLs with libcurl, each request on a detached thread of its own, and answers on a
 * queue the caller names. A get collects the body in memory, while a download writes it to a new
 * file, reports progress and can be cancelled. Both go through perform(), which blocks its thread
 * while libcurl feeds the sink through writeBody(). The answer queue is held by reference, so it
 * must outlive the request.
 */
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/Settings.h"

namespace platform {

namespace {

// libcurl's global setup must be done before other threads use the library. call_once makes late
// comers wait for it, so the constructor and perform() can both ask for it.
void initializeCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Cancelling only raises a flag. The worker sees it the next time libcurl calls onProgress(), so
// the transfer ends shortly afterwards, not inside cancel().
struct Transfer final : HttpTransfer {
    std::atomic<bool> cancelled{false};
    void cancel() override { cancelled = true; }
};

// Where the body goes: to the file if fd is set, else into `body`. The two flags keep the reason
// for a stop, which libcurl's own code can't tell.
struct Sink {
    std::string body;
    size_t maxBytes = 0;
    bool tooLong = false;
    int fd = -1;
    size_t written = 0;
    bool writeFailed = false;
};

// Returning less than was offered makes libcurl end the transfer with a write error. The limit is
// checked before a chunk is stored: with maxBytes 1,000 and 900 held, 100 more fit, but a chunk of
// 200 is refused whole.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink.fd >= 0) {
        if (sink.written + n > sink.maxBytes) {
            sink.tooLong = true;
            return 0;
        }
        sink.written += n;
        if (!files::writeAll(sink.fd, std::string_view(data, n))) {
            sink.writeFailed = true;
            return 0;
        }
        return n;
    }
    if (sink.body.size() + n > sink.maxBytes) {
        sink.tooLong = true;
        return 0;
    }
    sink.body.append(data, n);
    return n;
}

struct ProgressState {
    std::shared_ptr<Transfer> transfer;
    Queue* queue = nullptr;
    HttpClient::Progress progress;
    curl_off_t lastReported = -1;
};

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& state = *static_cast<ProgressState*>(user);
    // A result other than 0 makes libcurl abort the transfer; perform() then finds the flag and
    // reports cancelled.
    if (state.transfer && state.transfer->cancelled) return 1;
    // libcurl also calls when nothing new has arrived, so equal counts are skipped. Starting from
    // -1 lets the first count through even if it is 0. A total of 0 means the length is unknown
    // and is passed on as -1.
    if (state.progress && now != state.lastReported) {
        state.lastReported = now;
        const int64_t expected = total > 0 ? static_cast<int64_t>(total) : -1;
        state.queue->async([progress = state.progress, written = static_cast<int64_t>(now), expected] {
            progress(written, expected);
        });
    }
    return 0;
}

HttpError classify(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return HttpError::cannotFindHost;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::timedOut;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return HttpError::networkConnectionLost;
        default:
            return HttpError::other;
    }
}

// One request, start to end, on the calling thread.
HttpResponse perform(const std::optional<std::string>& caFile, const std::string& url,
                     const std::map<std::string, std::string>& headers, Sink& sink, ProgressState* progress,
                     double totalTimeout, double idleTimeout) {
    initializeCurl();
    HttpResponse response;
    CURL* curl = curl_easy_init();
    if (!curl) return HttpResponse{HttpError::other, "no transfer handle", 0, std::nullopt, false};
    curl_slist* list = nullptr;
    // libcurl keeps a pointer to this list and doesn't copy it, so it is freed only after the
    // transfer.
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // https only, for redirects too; the peer and its name are always checked.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // With a file given, the default certificate directory is switched off, so that only the
    // authorities in that file count.
    if (caFile) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile->c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Seconds become milliseconds: 2.5 gives 2,500. The idle limit below ends a transfer that
    // stays under one byte a second for that long, counted in whole seconds, so 30.5 becomes 30.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(totalTimeout * 1000));
    if (idleTimeout > 0) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idleTimeout * 1000));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(idleTimeout));
    }
    if (progress) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, progress);
    }
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);

    // Any complete answer counts, a 404 too; the caller judges by the status. A download leaves
    // the sink's body empty, so no body is set for it.
    if (code == CURLE_OK) {
        response.status = static_cast<int>(status);
        if (!sink.body.empty()) response.body = std::move(sink.body);
        return response;
    }
    // Asked only after success was ruled out: a transfer that finished before the flag was noticed
    // is still reported as done.
    if (progress && progress->transfer && progress->transfer->cancelled) {
        return HttpResponse{HttpError::cancelled, "cancelled", 0, std::nullopt, false};
    }
    response.error = classify(code);
    response.bodyTooLong = sink.tooLong;
    // The sink's own reasons come first, since libcurl would speak only of a failed write. Its
    // detailed message is next, and the general text for the code is used when that is empty.
    if (sink.tooLong)
        response.errorText = "body too long";
    else if (sink.writeFailed)
        response.errorText = "could not write the download";
    else
        response.errorText = errorText[0] ? errorText : curl_easy_strerror(code);
    return response;
}

// The TLS library's state of this worker thread (its error queue among it) is freed before the
// answer goes out, not when the detached thread has ended: a caller that takes the answer and
// exits must find nothing of the request still held.
void releaseThreadState() { OPENSSL_thread_stop(); }

}  // namespace

// An empty setting counts as none, which leaves libcurl's default certificates in use.
std::optional<std::string> CurlHttpClient::caFileSetting(const Settings& settings) {
    auto file = settings.string(kCAFileSettingKey);
    if (file && file->empty()) return std::nullopt;
    return file;
}

CurlHttpClient::CurlHttpClient(std::optional<std::string> caFile) : caFile_(std::move(caFile)) { initializeCurl(); }

void CurlHttpClient::get(const HttpGetRequest& request, Queue& answerQueue, Completion completion) {
    std::thread([caFile = caFile_, request, &answerQueue, completion = std::move(completion)] {
        Sink sink;
        sink.maxBytes = request.maxBodyBytes;
        HttpResponse response = perform(caFile, request.url, request.headers, sink, nullptr, request.timeoutSeconds, 0);
        releaseThreadState();
        answerQueue.async([completion, response = std::move(response)] { completion(response); });
    }).detach();
}

std::shared_ptr<HttpTransfer> CurlHttpClient::download(const HttpDownloadRequest& request, Queue& answerQueue,
                                                       Progress progress, Completion completion) {
    // Shared by the caller and the worker: the caller may drop it without stopping the download.
    auto transfer = std::make_shared<Transfer>();
    std::thread([caFile = caFile_, request, &answerQueue, progress = std::move(progress),
                 completion = std::move(completion), transfer] {
        Sink sink;
        sink.maxBytes = static_cast<size_t>(request.maxBytes);
        // O_EXCL makes this fail if the destination already exists, so no earlier file is
        // overwritten, and mode 0600 keeps the new one to its user.
        sink.fd = ::open(request.destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        HttpResponse response;
        if (sink.fd < 0) {
            response = HttpResponse{HttpError::other, "could not create the download file", 0, std::nullopt, false};
        } else {
            ProgressState state{transfer, &answerQueue, progress, -1};
            response =
                perform(caFile, request.url, {}, sink, &state, request.totalTimeoutSeconds, request.idleTimeoutSeconds);
            // Some file systems report a failed write only on close, so this can still turn a
            // success into an error. An earlier error is kept.
            if (::close(sink.fd) != 0 && response.error == HttpError::none) {
                response = HttpResponse{HttpError::other, "could not write the download", 0, std::nullopt, false};
            }
        }
        releaseThreadState();
        answerQueue.async([completion, response = std::move(response)] { completion(response); });
    }).detach();
    return transfer;
}

}  // namespace platform
