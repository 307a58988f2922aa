#pragma once

#include <functional>
#include <memory>
#include <string>

// Xlib's own type, kept opaque here so that headers above the backends never pull in Xlib.
struct _XDisplay;

namespace platform::x11 {

// One client connection to an X server, closed on every path. Each backend that works on a
// queue of its own opens its own connection: Xlib serialises calls on one connection, and a
// slow capture must never hold up a pointer post.
class XConnection {
public:
    // Opens `name` (":3"), or $DISPLAY when empty. Null when no server answers; `reason` then
    // says why in a few words, for the caller's one log line.
    static std::unique_ptr<XConnection> open(const std::string& name = {}, std::string* reason = nullptr);

    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    _XDisplay* display() const { return display_; }
    // The name the connection was made to, as Xlib reports it.
    const std::string& name() const { return name_; }
    // True when the server offers `extension` ("XTEST", "RANDR", "XFIXES", "MIT-SHM", ...).
    bool hasExtension(const char* extension) const;

private:
    XConnection(_XDisplay* display, std::string name) : display_(display), name_(std::move(name)) {}

    _XDisplay* display_;
    std::string name_;
};

// Xlib must be told once, before any connection, that several threads will use it.
void initThreadsOnce();

// What a server that drops one of our connections means to the process: called with the
// connection's display name on the thread that noticed, possibly more than once. Nothing by
// default: the owner of the connection sees its calls fail.
void setConnectionLostHandler(std::function<void(const std::string& display)> handler);
// For code that sees the hang-up itself before Xlib does (an event thread's poll).
void reportConnectionLost(_XDisplay* display);
// Gives a display opened elsewhere (the toolkit's own) the same end as ours: its loss is
// reported, and Xlib does not exit() the process from whichever thread noticed. Call it after
// the toolkit has opened its display: it also takes back the process-wide I/O error handler.
void surviveLossOf(_XDisplay* display);
// Whether the server has closed its end of the display's socket, without a request on it: for
// a toolkit that gave up on a lost server by exit(), to say which display it was.
bool hasHungUp(_XDisplay* display);

}  // namespace platform::x11
