/*
 * Drains one connection's events on its own thread, then sleeps in poll() on the X socket and a
 * pipe. The destructor sets the stop flag before it writes to the pipe, so the woken loop finds
 * the flag set, ends, and can be joined.
 */
#include "platform/linux/x11/XEventThread.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

namespace platform::x11 {

std::unique_ptr<XEventThread> XEventThread::start(std::unique_ptr<XConnection> connection, std::string threadName,
                                                  Setup setup, Handler handler) {
    if (!connection) return nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    std::unique_ptr<XEventThread> owner(new XEventThread(std::move(connection), fds[0], fds[1]));
    // The thread may use a raw pointer because the destructor joins it before any member goes.
    owner->thread_ = std::thread([self = owner.get(), threadName = std::move(threadName), setup = std::move(setup),
                                  handler = std::move(handler)] { self->run(threadName, setup, handler); });
    return owner;
}

XEventThread::~XEventThread() {
    stopping_.store(true);
    const char byte = 0;
    (void)!::write(wakeWrite_, &byte, 1);
    if (thread_.joinable()) thread_.join();
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void XEventThread::run(const std::string& threadName, const Setup& setup, const Handler& handler) {
    // Linux allows 15 characters and a terminator; a longer name would be refused.
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
    Display* display = connection_->display();
    if (setup) setup(display);
    XFlush(display);
    const int xfd = ConnectionNumber(display);
    while (!stopping_.load()) {
        // Events already in Xlib's queue do not make the socket readable again, so the queue must
        // be empty before poll() sleeps.
        while (!stopping_.load() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (handler) handler(display, event);
        }
        if (stopping_.load()) break;
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        // The server went away: nothing more will come.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            if (!stopping_.load()) reportConnectionLost(display);
            break;
        }
    }
}

}  // namespace platform::x11
