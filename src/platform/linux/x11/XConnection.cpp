#include "platform/linux/x11/XConnection.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

namespace platform::x11 {

namespace {

// A lost server otherwise makes Xlib call exit() from whichever thread noticed; the backend
// that owns the connection sees its calls fail instead and reports it. Returning from the I/O
// error handler alone still exits, so each connection also gets an exit handler that returns:
// the connection is then marked dead and every later call on it fails.
int ignoreIoError(Display*) { return 0; }

std::mutex lostMutex;
std::function<void(const std::string&)>& lostHandler() {
    static auto* handler = new std::function<void(const std::string&)>();
    return *handler;
}

void survivingIoErrorExit(Display* display, void*) { reportConnectionLost(display); }

// Errors from a request on a window that went away meanwhile are routine here (a window closes
// while we walk the tree); the default handler would end the process.
int ignoreProtocolError(Display*, XErrorEvent*) { return 0; }

}  // namespace

void setConnectionLostHandler(std::function<void(const std::string& display)> handler) {
    std::lock_guard lock(lostMutex);
    lostHandler() = std::move(handler);
}

void reportConnectionLost(Display* display) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(lostMutex);
        handler = lostHandler();
    }
    const char* name = display != nullptr ? DisplayString(display) : nullptr;
    if (handler) handler(name != nullptr ? name : "");
}

void surviveLossOf(Display* display) {
    if (display == nullptr) return;
    XSetIOErrorExitHandler(display, survivingIoErrorExit, nullptr);
    // The toolkit installs its own process-wide I/O error handler when it opens its display,
    // over ours, and that one exit(1)s the process from whichever of our connections noticed
    // the loss first, even in the middle of the orderly quit.
    XSetIOErrorHandler(ignoreIoError);
}

bool hasHungUp(Display* display) {
    if (display == nullptr) return false;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
    // Readable: either events still unread or the end of the stream.
    char byte = 0;
    return ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void initThreadsOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(ignoreProtocolError);
        XSetIOErrorHandler(ignoreIoError);
    });
}

std::unique_ptr<XConnection> XConnection::open(const std::string& name, std::string* reason) {
    initThreadsOnce();
    const char* wanted = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    if (wanted == nullptr || *wanted == '\0') {
        if (reason != nullptr) *reason = "DISPLAY is not set";
        return nullptr;
    }
    Display* display = XOpenDisplay(wanted);
    if (display == nullptr) {
        if (reason != nullptr) *reason = std::string("cannot open display ") + wanted;
        return nullptr;
    }
    XSetIOErrorExitHandler(display, survivingIoErrorExit, nullptr);
    return std::unique_ptr<XConnection>(new XConnection(display, DisplayString(display)));
}

XConnection::~XConnection() { XCloseDisplay(display_); }

bool XConnection::hasExtension(const char* extension) const {
    int opcode = 0;
    int event = 0;
    int error = 0;
    return XQueryExtension(display_, extension, &opcode, &event, &error) != 0;
}

}  // namespace platform::x11
