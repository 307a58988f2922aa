#pragma once

// Strangers dialling a loopback port as fast as one process can, each from a loopback address
// of its own, in a child process: their sockets cost the child's descriptors, not the ones of the
// process under test. Each address holds `socketsPerAddress` sockets, says nothing and dials
// again the moment the other side closes one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace lumaro::test {

class ConnectFlood {
public:
    // `addresses` such as "127.1.0.1"; null when the child cannot be made.
    static std::unique_ptr<ConnectFlood> start(uint16_t port, const std::vector<std::string>& addresses,
                                               size_t socketsPerAddress = 1) {
        auto flood = std::unique_ptr<ConnectFlood>(new ConnectFlood());
        const size_t n = addresses.size() * socketsPerAddress;
        // Everything the child touches is made here: after fork it only makes system calls.
        flood->from_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            sockaddr_in& a = flood->from_[i];
            a = {};
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, addresses[i / socketsPerAddress].c_str(), &a.sin_addr);
        }
        flood->to_ = {};
        flood->to_.sin_family = AF_INET;
        flood->to_.sin_port = htons(port);
        flood->to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        flood->polls_.resize(n + 1);
        // The child counts its dials where the parent can read them as they happen.
        void* shared =
            ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return nullptr;
        flood->dialed_ = new (shared) std::atomic<uint64_t>(0);
        int control[2];
        int result[2];
        if (::pipe2(control, O_CLOEXEC) != 0) return nullptr;
        if (::pipe2(result, O_CLOEXEC) != 0) {
            ::close(control[0]);
            ::close(control[1]);
            return nullptr;
        }
        const pid_t pid = ::fork();
        if (pid < 0) return nullptr;
        if (pid == 0) {
            ::close(control[1]);
            ::close(result[0]);
            flood->runChild(control[0], result[1]);
        }
        ::close(control[0]);
        ::close(result[1]);
        flood->pid_ = pid;
        flood->control_ = control[1];
        flood->result_ = result[0];
        return flood;
    }

    ~ConnectFlood() {
        stop();
        if (dialed_) ::munmap(dialed_, sizeof(std::atomic<uint64_t>));
    }

    // The dials made so far.
    uint64_t dials() const { return dialed_ ? dialed_->load() : 0; }
    ConnectFlood(const ConnectFlood&) = delete;
    ConnectFlood& operator=(const ConnectFlood&) = delete;

    // Ends the flood, every socket of it closed; the dials it made.
    uint64_t stop() {
        if (pid_ <= 0) return dials_;
        ::close(control_);
        char done = 0;
        [[maybe_unused]] const auto read = ::read(result_, &done, 1);
        ::close(result_);
        dials_ = dials();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return dials_;
    }

private:
    ConnectFlood() = default;

    [[noreturn]] void runChild(int control, int result) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        const size_t n = from_.size();
        for (size_t i = 0; i < n; ++i) polls_[i].fd = -1;
        polls_[n] = {control, POLLIN, 0};
        while (true) {
            for (size_t i = 0; i < n; ++i) {
                if (polls_[i].fd >= 0) continue;
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (fd < 0) continue;
                const int one = 1;
                ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                if (::bind(fd, reinterpret_cast<const sockaddr*>(&from_[i]), sizeof from_[i]) != 0 ||
                    (::connect(fd, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) != 0 && errno != EINPROGRESS)) {
                    ::close(fd);
                    continue;
                }
                dialed_->fetch_add(1, std::memory_order_relaxed);
                polls_[i] = {fd, POLLIN, 0};
            }
            ::poll(polls_.data(), n + 1, 5);
            if (polls_[n].revents != 0) break;
            for (size_t i = 0; i < n; ++i) {
                pollfd& p = polls_[i];
                if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[512];
                const ssize_t got = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ::close(p.fd);
                    p.fd = -1;
                }
                p.revents = 0;
            }
        }
        for (size_t i = 0; i < n; ++i) {
            if (polls_[i].fd >= 0) ::close(polls_[i].fd);
        }
        const char done = 1;
        [[maybe_unused]] const auto written = ::write(result, &done, 1);
        ::_exit(0);
    }

    std::vector<sockaddr_in> from_;
    sockaddr_in to_{};
    std::vector<pollfd> polls_;  // one per socket, then the control pipe
    pid_t pid_ = -1;
    int control_ = -1;
    int result_ = -1;
    std::atomic<uint64_t>* dialed_ = nullptr;
    uint64_t dials_ = 0;
};

// "127.1.0.1", "127.1.0.2", ...: `count` loopback addresses of a block of their own.
inline std::vector<std::string> loopbackAddresses(size_t count, int block = 1) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back("127." + std::to_string(block) + "." + std::to_string(i / 250) + "." +
                      std::to_string(1 + i % 250));
    }
    return out;
}

}  // namespace lumaro::test
