/*
 * Owns the CLIPBOARD selection and serves its contents to other X clients from a thread of its
 * own. A call to own() queues a command and wakes the thread through an eventfd; run() applies it,
 * handles the waiting events and sleeps in poll until the connection or the eventfd is readable.
 * The offers and running transfers are used on that thread alone and need no lock, while the mutex
 * guards the queue and the serials that tell own() its command is done. Large values go out piece
 * by piece, driven by the requestor's property deletions.
 */
#include "platform/linux/x11/X11SelectionOwner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform::x11 {

namespace {

// Requestors that never take their INCR pieces are given up beyond this many.
constexpr size_t maxTransfers = 8;

}  // namespace

std::unique_ptr<X11SelectionOwner> X11SelectionOwner::start(const std::string& name, std::string* reason) {
    auto connection = XConnection::open(name, reason);
    if (!connection) return nullptr;
    Display* display = connection->display();
    int eventBase = 0;
    int errorBase = 0;
    // Also yields the event base, without which handle() could not recognise XFIXES events.
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
        if (reason) *reason = "no XFIXES extension";
        return nullptr;
    }
    std::unique_ptr<X11SelectionOwner> owner(new X11SelectionOwner());
    owner->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // An early return here is fine for the destructor, which checks the descriptor, thread and
    // connection before using each.
    if (owner->wakeFd_ < 0) {
        if (reason) *reason = "no eventfd";
        return nullptr;
    }
    owner->connection_ = std::move(connection);
    owner->eventBase_ = eventBase;
    owner->clipboard_ = XInternAtom(display, "CLIPBOARD", False);
    owner->targets_ = XInternAtom(display, "TARGETS", False);
    owner->incr_ = XInternAtom(display, "INCR", False);
    owner->atom_ = XA_ATOM;
    // The window is never mapped; it exists to hold the selection and to receive events.
    owner->window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    // Reports each change of the clipboard's owner, including owners that vanish because their
    // window or client goes away.
    XFixesSelectSelectionInput(display, owner->window_, owner->clipboard_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(display, False);
    // Started last, so the thread finds every member set. It borrows a raw pointer, which stays
    // valid because the destructor joins it.
    owner->thread_ = std::thread([raw = owner.get()] { raw->run(); });
    return owner;
}

X11SelectionOwner::~X11SelectionOwner() {
    // Set before the wake-up, so the woken thread sees it; without the write, poll could sleep on
    // for up to a second.
    stop_ = true;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    // From here on the connection and the eventfd have no other user, so they can be torn down.
    if (thread_.joinable()) thread_.join();
    if (connection_ && window_ != 0) {
        XDestroyWindow(connection_->display(), window_);
        XSync(connection_->display(), False);
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Waits up to a second for the thread to apply the offers. On a timeout it returns false, but the
// command stays queued and may still take effect. Commands run in order, so serial 5 counts as
// done once applied_ is 5 or more. The wait releases the mutex, which the thread needs to fetch
// the queue.
bool X11SelectionOwner::own(std::map<std::string, Bytes> offers) {
    std::unique_lock lock(mutex_);
    const uint64_t serial = ++issued_;
    commands_.push_back(Command{serial, std::move(offers)});
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    return done_.wait_for(lock, std::chrono::seconds(1), [&] { return applied_ >= serial; });
}

void X11SelectionOwner::apply(Command& command) {
    Display* display = connection_->display();
    // Transfers already running keep their own share of the old bytes, so clearing the offers does
    // not cut them short.
    offers_.clear();
    for (auto& [type, bytes] : command.offers) {
        offers_.push_back(
            Offer{XInternAtom(display, type.c_str(), False), std::make_shared<const Bytes>(std::move(bytes))});
    }
    // An empty set of offers gives the selection up by naming no owner.
    XSetSelectionOwner(display, clipboard_, offers_.empty() ? None : window_, CurrentTime);
    // Round trip: once the server has it, a read from any connection sees the new owner.
    XSync(display, False);
}

void X11SelectionOwner::run() {
    Display* display = connection_->display();
    while (!stop_) {
        std::deque<Command> pending;
        {
            std::lock_guard lock(mutex_);
            // Takes the whole queue at once, so the mutex is not held during the round trips to
            // the server.
            pending.swap(commands_);
        }
        for (auto& command : pending) {
            apply(command);
            std::lock_guard lock(mutex_);
            applied_ = command.serial;
        }
        if (!pending.empty()) done_.notify_all();
        // Drained before poll, because events Xlib has already read into its own queue no longer
        // make the socket readable.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handle(&event);
        }
        XFlush(display);
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // A signal can interrupt poll; the loop then just goes round again.
        if (::poll(fds, 2, 1000) < 0) continue;
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) break;
        if ((fds[1].revents & POLLIN) != 0) {
            // Resets the counter to zero, or poll would return at once from then on. Several
            // wake-ups may merge into one, which loses nothing as the whole queue is taken each
            // round.
            uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
    }
    // Whoever waits for a command is let go at once.
    std::lock_guard lock(mutex_);
    applied_ = issued_;
    done_.notify_all();
}

void X11SelectionOwner::handle(void* raw) {
    auto& event = *static_cast<XEvent*>(raw);
    // Extension event numbers are assigned by the server at run time, so this cannot be a case
    // label below.
    if (event.type == eventBase_ + XFixesSelectionNotify) {
        changes_.fetch_add(1);
        return;
    }
    switch (event.type) {
        case SelectionRequest:
            answer(&event.xselectionrequest);
            return;
        case SelectionClear:
            if (event.xselectionclear.selection == clipboard_) offers_.clear();
            return;
        case PropertyNotify:
            // Only deletions count: our own writes to the property also raise PropertyNotify, and
            // reacting to them would send the next piece before the last was read.
            if (event.xproperty.state == PropertyDelete) continueTransfer(event.xproperty.window, event.xproperty.atom);
            return;
        default:
            return;
    }
}

// Replies to every request, since the requestor waits for a SelectionNotify. The property stays
// None, meaning refusal, unless one of the branches has written data.
void X11SelectionOwner::answer(void* raw) {
    const auto& request = *static_cast<XSelectionRequestEvent*>(raw);
    Display* display = connection_->display();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // Old clients name no property: the target stands in for it.
    const Atom property = request.property == None ? request.target : request.property;
    if (request.selection == clipboard_ && !offers_.empty()) {
        if (request.target == targets_) {
            // Xlib takes format 32 data as an array of long, even where long has 64 bits. TARGETS
            // lists itself too, so two offers give three atoms.
            std::vector<long> atoms{static_cast<long>(targets_)};
            for (const auto& offer : offers_) atoms.push_back(static_cast<long>(offer.target));
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            reply.xselection.property = property;
        } else if (const auto offer = std::find_if(offers_.begin(), offers_.end(),
                                                   [&](const Offer& o) { return o.target == request.target; });
                   offer != offers_.end()) {
            const Bytes& bytes = *offer->bytes;
            if (bytes.size() > incrPieceBytes) {
                // The requestor deletes the property each time it has read a piece; we then
                // write the next, and an empty one at the end.
                XSelectInput(display, request.requestor, PropertyChangeMask);
                // The announcement carries the total size, not data; the first piece follows once
                // the requestor deletes it.
                const long size = static_cast<long>(bytes.size());
                XChangeProperty(display, request.requestor, property, incr_, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                // At the limit the oldest transfer makes room for the new one.
                if (transfers_.size() >= maxTransfers) transfers_.pop_front();
                transfers_.push_back(Transfer{request.requestor, property, offer->target, offer->bytes, 0});
            } else {
                XChangeProperty(display, request.requestor, property, offer->target, 8, PropModeReplace, bytes.data(),
                                static_cast<int>(bytes.size()));
            }
            reply.xselection.property = property;
        }
    }
    // Sent after the property is written, because the requestor reads it on receiving this event.
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

void X11SelectionOwner::continueTransfer(unsigned long window, unsigned long property) {
    const auto it = std::find_if(transfers_.begin(), transfers_.end(),
                                 [&](const Transfer& t) { return t.requestor == window && t.property == property; });
    // The event mask covers all properties of the requestor's window, so deletions unrelated to a
    // transfer arrive here as well.
    if (it == transfers_.end()) return;
    Display* display = connection_->display();
    const Bytes& bytes = *it->bytes;
    // A value of two and a half pieces goes out as full, full, half and then 0 bytes, the last
    // once the offset has reached the size.
    const size_t n = std::min(incrPieceBytes, bytes.size() - it->offset);
    XChangeProperty(display, window, property, it->type, 8, PropModeReplace, bytes.data() + it->offset,
                    static_cast<int>(n));
    it->offset += n;
    // The empty piece that ends the transfer has been written.
    if (n == 0) {
        XSelectInput(display, window, NoEventMask);
        // Also drops this transfer's share of the bytes, which may be the last one.
        transfers_.erase(it);
    }
    XFlush(display);
}

}  // namespace platform::x11
