#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Base64.h"
#include "platform/linux/x11/XConnection.h"

namespace platform::x11 {

// The CLIPBOARD selection held by this process, on a connection and a thread of its own: it
// answers other programs' requests (TARGETS, each offered type, large answers in INCR pieces)
// for as long as it owns the selection, and counts every change of owner it sees through
// XFixes, ours included. The reading side may thus ask our own selection without waiting on
// itself.
class X11SelectionOwner {
public:
    // Null when no server answers or it lacks XFixes; `reason` says why.
    static std::unique_ptr<X11SelectionOwner> start(const std::string& name = {}, std::string* reason = nullptr);
    ~X11SelectionOwner();
    X11SelectionOwner(const X11SelectionOwner&) = delete;
    X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

    // Changes of the selection's owner seen so far.
    int64_t changeCount() const { return changes_.load(); }
    // Takes the selection with these offers (type name to bytes) and returns once it is ours;
    // no offers leaves the selection without an owner. False when the thread did not manage
    // within a second.
    bool own(std::map<std::string, Bytes> offers);

    // Answers larger than this go in INCR pieces of this size.
    static constexpr size_t incrPieceBytes = 64 * 1024;

private:
    X11SelectionOwner() = default;
    struct Offer {
        unsigned long target = 0;
        std::shared_ptr<const Bytes> bytes;
    };
    struct Transfer {
        unsigned long requestor = 0;
        unsigned long property = 0;
        unsigned long type = 0;
        std::shared_ptr<const Bytes> bytes;
        size_t offset = 0;
    };
    struct Command {
        uint64_t serial = 0;
        std::map<std::string, Bytes> offers;
    };

    void run();
    void apply(Command& command);
    void handle(void* event);
    void answer(void* request);
    void continueTransfer(unsigned long window, unsigned long property);

    std::unique_ptr<XConnection> connection_;
    unsigned long window_ = 0;
    int eventBase_ = 0;
    int wakeFd_ = -1;
    unsigned long clipboard_ = 0, targets_ = 0, incr_ = 0, atom_ = 0;
    std::atomic<int64_t> changes_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<Command> commands_;
    uint64_t issued_ = 0;
    uint64_t applied_ = 0;

    // Thread only.
    std::vector<Offer> offers_;
    std::deque<Transfer> transfers_;
};

}  // namespace platform::x11
