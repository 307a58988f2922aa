/*
 * Generates a self-signed P-256 certificate, writes it to a temporary folder for clients to trust,
 * and serves scripted HTTPS answers from one background thread. The constructor finishes the
 * certificate, the TLS context and the listening socket before it starts that thread, which then
 * loops in run(): accept, handshake, parse the request head, record it, look up the answer, send
 * it. The answers, the recorded requests and the stop flag are shared with the calling thread
 * under one mutex. The destructor sets the flag, unblocks the loop, joins the thread and only then
 * deletes the folder.
 */
#include "support/TestHttpsServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

// The order of the members matters: the acceptor is built from io, so io must be constructed
// before it and destroyed after it.
struct TestHttpsServer::Tls {
    asio::io_context io;
    asio::ssl::context context{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor acceptor{io};
};

TestHttpsServer::TestHttpsServer() : tls_(std::make_unique<Tls>()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumaro-https-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    certificateFile_ = folder_ + "/ca.pem";

    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // Version numbers count from zero, so 2 means X.509 v3, which the extensions added below
    // require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity starts an hour in the past, which tolerates small clock differences, and ends 24
    // hours from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name, and the certificate is signed with its own key, so it
    // is its own root.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // Clients that connect by address match it against an IP entry in the subject alternative
    // name, not against the common name. CA:TRUE lets the same certificate serve as the trust
    // anchor.
    for (const auto& [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes after every field and extension is set, because the signature covers them all.
    X509_sign(cert, key, EVP_sha256());
    if (FILE* out = std::fopen(certificateFile_.c_str(), "w")) {
        PEM_write_X509(out, cert);
        std::fclose(out);
    }
    SSL_CTX* ctx = tls_->context.native_handle();
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    // The context holds its own references to the certificate and key, so the local ones can be
    // released here.
    X509_free(cert);
    EVP_PKEY_free(key);

    // Port 0 lets the system pick a free port, so servers can run side by side; the real number is
    // read back once the socket is bound.
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    tls_->acceptor.open(endpoint.protocol());
    tls_->acceptor.bind(endpoint);
    tls_->acceptor.listen();
    port_ = tls_->acceptor.local_endpoint().port();
    thread_ = std::thread([this] { run(); });
}

TestHttpsServer::~TestHttpsServer() {
    {
        // The flag is set under the mutex so that a delayed answer cannot miss the change between
        // testing its condition and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    // Wakes the blocking accept.
    try {
        asio::io_context io;
        asio::ip::tcp::socket wake(io);
        wake.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    } catch (...) {
    }
    thread_.join();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

std::string TestHttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpsServer::serve(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

std::vector<TestHttpsServer::Request> TestHttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TestHttpsServer::run() {
    for (;;) {
        asio::ssl::stream<asio::ip::tcp::socket> stream(tls_->io, tls_->context);
        std::error_code ec;
        tls_->acceptor.accept(stream.lowest_layer(), ec);
        {
            // Tested before the accept error, so the destructor's wake-up connection ends the loop
            // before any handshake is tried.
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (ec) continue;
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec) continue;  // a client that does not trust us
        asio::streambuf buffer;
        asio::read_until(stream, buffer, "\r\n\r\n", ec);
        if (ec) continue;
        std::istream in(&buffer);
        Request request;
        std::string line;
        std::getline(in, line);
        std::istringstream first(line);
        first >> request.method >> request.target;
        // getline splits at the line feed and leaves the carriage return, so the blank line that
        // ends the headers reads as a lone "\r".
        while (std::getline(in, line) && line != "\r") {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
            request.headers[name] = value;
        }
        Answer answer{404, "<html>not found</html>", {}};
        {
            // The request is recorded before any delay or reset, so requests() also lists those
            // that never get a response. The answer is copied, so a later serve() cannot change it
            // while it is being sent.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // For "/a?x=1" this gives "/a"; without a query, find returns npos and the whole
            // target is kept.
            const std::string path = request.target.substr(0, request.target.find('?'));
            if (const auto it = answers_.find(path); it != answers_.end()) answer = it->second;
        }
        if (answer.delaySeconds > 0) {
            std::unique_lock lock(mutex_);
            // The wait releases the mutex, so serve() and requests() stay usable during a long
            // delay.
            stopped_.wait_for(lock, std::chrono::duration<double>(answer.delaySeconds), [this] { return stopping_; });
        }
        if (answer.reset) {
            // Linger 0: closing sends a reset instead of an orderly end.
            stream.lowest_layer().set_option(asio::socket_base::linger(true, 0), ec);
            stream.lowest_layer().close(ec);
            continue;
        }
        std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
        head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
        head += "\r\n";
        asio::write(stream, asio::buffer(head), ec);
        if (!ec) asio::write(stream, asio::buffer(answer.body), ec);
        stream.shutdown(ec);
    }
}

}  // namespace testing_support
