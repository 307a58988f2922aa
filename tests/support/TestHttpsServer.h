#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asio {
class io_context;
}

namespace testing_support {

// An HTTPS server on 127.0.0.1 with a self-signed certificate made at start, answering each
// path from a script, late or with a reset when the script says so. One connection at a time;
// every answer closes its connection.
class TestHttpsServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::map<std::string, std::string> headers;
        // Waits this long (real time) before answering; the server's stop cuts the wait short.
        double delaySeconds = 0;
        // Resets the connection instead of answering.
        bool reset = false;
    };
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names lower-cased
    };

    TestHttpsServer();
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    uint16_t port() const { return port_; }
    // "https://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;
    // A PEM file holding the server's certificate, for the client's trust.
    const std::string& certificateFile() const { return certificateFile_; }

    // Answers for a path (the target without its query); unknown paths get 404.
    void serve(const std::string& path, Answer answer);
    std::vector<Request> requests() const;

private:
    void run();
    struct Tls;

    std::unique_ptr<Tls> tls_;
    std::string folder_;
    std::string certificateFile_;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<Request> requests_;
    bool stopping_ = false;
    std::condition_variable stopped_;
    std::thread thread_;
};

}  // namespace testing_support
