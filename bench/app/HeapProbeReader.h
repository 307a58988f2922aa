#pragma once

// The bench's end of HeapProbe.cpp: the two FIFOs in a folder of the bench's, the environment
// the app is started with to preload the probe, and one reading of the app's live heap.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class HeapProbeReader {
public:
    struct Reading {
        double inUseMiB = 0;     // handed out by malloc
        double freeHeldMiB = 0;  // free, but kept in the arenas
    };

    // `library` is the built probe; empty where none was built (sanitized builds, whose
    // allocator is not glibc's).
    HeapProbeReader(std::string library, const std::string& folder)
        : library_(std::move(library)), base_(folder + "/heap-probe") {
        if (library_.empty()) return;
        ::mkfifo((base_ + ".ask").c_str(), 0600);
        ::mkfifo((base_ + ".tell").c_str(), 0600);
    }
    ~HeapProbeReader() { closeAll(); }
    HeapProbeReader(const HeapProbeReader&) = delete;
    HeapProbeReader& operator=(const HeapProbeReader&) = delete;

    bool available() const { return !library_.empty(); }

    // What the app's process is started with.
    std::vector<std::pair<std::string, std::string>> environment() const {
        if (library_.empty()) return {};
        return {{"LD_PRELOAD", library_}, {"LUMARO_HEAP_PROBE", base_}};
    }

    // Forgets the last app's probe, for the next one.
    void closeAll() {
        if (ask_ >= 0) ::close(ask_);
        if (tell_ >= 0) ::close(tell_);
        ask_ = tell_ = -1;
    }

    // The app's heap now, after `trim` handing its free pages back; none when its probe does not
    // answer within 5 s.
    std::optional<Reading> read(bool trim = false) {
        if (library_.empty() || !connect()) return std::nullopt;
        const char byte = trim ? 't' : 1;
        if (::write(ask_, &byte, 1) != 1) return std::nullopt;
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (line.find('\n') == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            pollfd p{tell_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[128];
            const ssize_t n = ::read(tell_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            line.append(buffer, static_cast<size_t>(n));
        }
        unsigned long long inUse = 0, freeHeld = 0;
        if (std::sscanf(line.c_str(), "%llu %llu", &inUse, &freeHeld) != 2) return std::nullopt;
        const double mib = 1024.0 * 1024.0;
        return Reading{static_cast<double>(inUse) / mib, static_cast<double>(freeHeld) / mib};
    }

private:
    bool connect() {
        if (ask_ >= 0) return true;
        if (tell_ < 0) tell_ = ::open((base_ + ".tell").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ask_ < 0 && std::chrono::steady_clock::now() < deadline) {
            // Fails until the probe in the app has opened its end.
            ask_ = ::open((base_ + ".ask").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (ask_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ask_ >= 0 && tell_ >= 0;
    }

    std::string library_;
    std::string base_;
    int ask_ = -1;
    int tell_ = -1;
};
