/*
 * Plays the source side of an XDND drag over its own X connection, with an unmapped window
 * standing for the source. A drag starts with hover, which stores the target and the data and
 * takes the selection; moveTo, drop and leave then reuse that state, so hover must come first.
 * Positions and drops are sent as client messages and followed by waitForMessage, which also
 * serves the URL list when the target asks for it. Selection requests are therefore answered only
 * while moveTo or drop is waiting.
 */
#include "support/XdndSource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace lumaro::test {

struct XdndSource::State {
    Display* display = nullptr;
    Window source = 0;
    Window target = 0;
    std::string data;
    Atom aware, enter, position, status, leave, drop, finished, selection, copy, uriList;
    bool accepted = false;
};

namespace {

// The five longs are the message's data words, whose meaning depends on `type`. With an empty
// event mask, XSendEvent delivers to the client that created the target window, whatever events
// that client selected.
void sendToTarget(XdndSource* /*unused*/, Display* display, Window target, Atom type, long l0, long l1, long l2,
                  long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

}  // namespace

std::unique_ptr<XdndSource> XdndSource::open(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return nullptr;
    auto state = std::make_unique<State>();
    state->display = display;
    // Never mapped: the window only gives the drag an identity, as selection owner and as the
    // address the target replies to.
    state->source = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    state->aware = XInternAtom(display, "XdndAware", False);
    state->enter = XInternAtom(display, "XdndEnter", False);
    state->position = XInternAtom(display, "XdndPosition", False);
    state->status = XInternAtom(display, "XdndStatus", False);
    state->leave = XInternAtom(display, "XdndLeave", False);
    state->drop = XInternAtom(display, "XdndDrop", False);
    state->finished = XInternAtom(display, "XdndFinished", False);
    state->selection = XInternAtom(display, "XdndSelection", False);
    state->copy = XInternAtom(display, "XdndActionCopy", False);
    state->uriList = XInternAtom(display, "text/uri-list", False);
    XSync(display, False);
    return std::unique_ptr<XdndSource>(new XdndSource(std::move(state)));
}

XdndSource::XdndSource(std::unique_ptr<State> state) : state_(std::move(state)) {}

XdndSource::~XdndSource() {
    XDestroyWindow(state_->display, state_->source);
    XCloseDisplay(state_->display);
}

std::string XdndSource::uriList(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& path : paths) {
        list += "file://";
        // Unsigned matters: as a negative char, byte C3 would be widened to FFFFFFC3 and no longer
        // print as two digits.
        for (const unsigned char c : path) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                c == '_' || c == '.' || c == '~') {
                list += static_cast<char>(c);
            } else {
                // Room for the percent sign, two hex digits and the terminating null.
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", c);
                list += escaped;
            }
        }
        list += "\r\n";
    }
    return list;
}

namespace {

// Answers selection requests while waiting for a client message of `type`; false on timeout.
bool waitForMessage(XdndSource::State& s, Atom type, XEvent* out, double seconds = 5) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        // Drains all queued events before sleeping, so a request and the message that follows it
        // can be handled in one pass.
        while (XPending(s.display) > 0) {
            XEvent event;
            XNextEvent(s.display, &event);
            if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.display = s.display;
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.time = request.time;
                // None tells the requestor that the conversion was refused; it stays so unless one
                // of the two known targets is asked for below.
                reply.xselection.property = None;
                const Atom targets = XInternAtom(s.display, "TARGETS", False);
                if (request.target == s.uriList) {
                    // The data must be on the requestor's window before the SelectionNotify goes
                    // out, because that event tells it to read the property.
                    XChangeProperty(s.display, request.requestor, request.property, s.uriList, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(s.data.data()),
                                    static_cast<int>(s.data.size()));
                    reply.xselection.property = request.property;
                } else if (request.target == targets) {
                    // Xlib takes format 32 data as an array of longs, which is what Atom is, so
                    // the array can be passed as it stands.
                    const Atom offered[] = {targets, s.uriList};
                    XChangeProperty(s.display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered), 2);
                    reply.xselection.property = request.property;
                }
                XSendEvent(s.display, request.requestor, False, NoEventMask, &reply);
                XFlush(s.display);
                continue;
            }
            // A client message of another type is dropped here, not kept for a later wait.
            if (event.type == ClientMessage && event.xclient.message_type == type) {
                if (out) *out = event;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

bool XdndSource::hover(unsigned long window, int x, int y, const std::string& uriList) {
    auto& s = *state_;
    s.target = window;
    s.data = uriList;
    // Ownership comes before the enter message, so that a target asking for the data at once finds
    // this source.
    XSetSelectionOwner(s.display, s.selection, s.source, CurrentTime);
    // The protocol version sits in the top byte, so 5L << 24 is 0x05000000. Its lowest bit is 0,
    // which says that the offered types fit in the three words that follow; only the first is
    // used.
    sendToTarget(this, s.display, s.target, s.enter, static_cast<long>(s.source), 5L << 24,
                 static_cast<long>(s.uriList), 0, 0);
    return moveTo(x, y);
}

bool XdndSource::moveTo(int x, int y) {
    auto& s = *state_;
    // Packs the root point into one word: x = 100, y = 50 gives 0x00640032. The mask keeps the
    // sign bits of a negative y from overwriting x.
    sendToTarget(this, s.display, s.target, s.position, static_cast<long>(s.source), 0,
                 (static_cast<long>(x) << 16) | (y & 0xffff), CurrentTime, static_cast<long>(s.copy));
    XEvent status;
    if (!waitForMessage(s, s.status, &status)) return false;
    // Bit 0 of the second word is the target's yes or no to a drop at this point.
    s.accepted = (status.xclient.data.l[1] & 1) != 0;
    return s.accepted;
}

bool XdndSource::drop() {
    auto& s = *state_;
    sendToTarget(this, s.display, s.target, s.drop, static_cast<long>(s.source), 0, CurrentTime, 0, 0);
    XEvent finished;
    if (!waitForMessage(s, s.finished, &finished)) return false;
    // Since version 5 of the protocol, bit 0 here says whether the target accepted the drop, so
    // finishing alone is not enough.
    return (finished.xclient.data.l[1] & 1) != 0;
}

void XdndSource::leave() {
    auto& s = *state_;
    sendToTarget(this, s.display, s.target, s.leave, static_cast<long>(s.source), 0, 0, 0, 0);
}

}  // namespace lumaro::test
