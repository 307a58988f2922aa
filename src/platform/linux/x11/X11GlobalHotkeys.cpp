/*
 * Grabs key chords on the root window and delivers their presses to one handler. `setChords` only
 * stores the wish under the mutex and writes to a pipe; the thread started by `open` wakes from
 * poll, makes the grabs in `applyChords` and posts matching presses to the executor's main queue.
 * Once that thread runs, it alone makes Xlib requests and touches `grabs_`, which therefore needs
 * no lock, while the handler, the wanted and grabbed chords and the two counters are shared under
 * `mutex_`.
 */
#include "platform/linux/x11/X11GlobalHotkeys.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "core/log/LumaroGestureLog.h"
#include "platform/PointerEvents.h"
#include "platform/linux/x11/X11KeyEventSink.h"

// Last: Xlibint.h (for an error's full request number) defines min and max as macros.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>
#undef min
#undef max

namespace platform::x11 {

namespace {

namespace Flag = ModifierFlag;

// X matches a grab's modifiers exactly, so Caps Lock or Num Lock (usually Mod2) would hide the
// chord. Control+Shift, mask 5, is therefore grabbed as 5, 7, 21 and 23.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned xMask(uint64_t flags) {
    unsigned mask = 0;
    if (flags & Flag::shift) mask |= ShiftMask;
    if (flags & Flag::control) mask |= ControlMask;
    if (flags & Flag::option) mask |= Mod1Mask;
    if (flags & Flag::command) mask |= Mod4Mask;
    return mask;
}

uint64_t macFlags(unsigned state) {
    uint64_t flags = 0;
    if (state & ShiftMask) flags |= Flag::shift;
    if (state & ControlMask) flags |= Flag::control;
    if (state & Mod1Mask) flags |= Flag::option;
    if (state & Mod4Mask) flags |= Flag::command;
    if (state & LockMask) flags |= Flag::capsLock;
    return flags;
}

// Errors of the grab requests, caught per display: Xlib asks an extension's error hook before
// the process-wide handler, and the one registered here answers for this connection only.
std::mutex errorsMutex;
std::map<Display*, std::set<unsigned long>>& failedSerials() {
    static auto* serials = new std::map<Display*, std::set<unsigned long>>();
    return *serials;
}

// Returning 1 tells Xlib the error is dealt with, 0 leaves it to the usual handler. A refused grab
// is thus only recorded, where Xlib's default handler would end the process.
int collectError(Display* display, xError* error, XExtCodes*, int* returned) {
    if (error->majorCode != X_GrabKey) return 0;
    std::lock_guard lock(errorsMutex);
    // Xlib has already widened the error's sequence number into the request it answers.
    failedSerials()[display].insert(display->last_request_read);
    *returned = 0;
    return 1;
}

std::string describe(const HotkeyChord& chord) {
    return "keyCode=" + std::to_string(chord.keyCode) + " flags=0x" + [&] {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(chord.flags));
        return std::string(buffer);
    }();
}

}  // namespace

std::shared_ptr<X11GlobalHotkeys> X11GlobalHotkeys::open(Executor& executor, const std::string& display,
                                                         std::string* reason) {
    auto connection = XConnection::open(display, reason);
    if (!connection) return nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (reason != nullptr) *reason = "no wake-up pipe";
        return nullptr;
    }
    Display* d = connection->display();
    // A client-side extension record with no server counterpart, made just to hang the error hook
    // on this connection.
    if (XExtCodes* codes = XAddExtension(d)) XESetError(d, codes->extension, collectError);
    auto made =
        std::shared_ptr<X11GlobalHotkeys>(new X11GlobalHotkeys(executor, std::move(connection), fds[0], fds[1]));
    // Started once the members the thread reads are set. A shared pointer here would keep the
    // object alive for as long as its thread runs, and the destructor, which stops the thread,
    // would not come.
    made->thread_ = std::thread([raw = made.get()] { raw->run(); });
    return made;
}

X11GlobalHotkeys::X11GlobalHotkeys(Executor& executor, std::unique_ptr<XConnection> connection, int wakeRead,
                                   int wakeWrite)
    : executor_(executor), connection_(std::move(connection)), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {}

X11GlobalHotkeys::~X11GlobalHotkeys() {
    // Set before the wake-up, or the thread could drain the pipe, see no stop and sleep in poll
    // again for up to a second.
    stopping_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    {
        // A later connection may get the same Display address, so the entry must not linger.
        std::lock_guard lock(errorsMutex);
        failedSerials().erase(connection_->display());
    }
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void X11GlobalHotkeys::wake() {
    const char byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
}

Subscription X11GlobalHotkeys::install(Handler handler) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    {
        std::lock_guard lock(mutex_);
        handler_ = shared;
    }
    std::weak_ptr<Handler> weak = shared;
    // Clears the handler only if it is still this one, so dropping an old subscription leaves a
    // newer handler in place. The object behind the bare `this` must outlive the subscription.
    return Subscription([this, weak] {
        std::lock_guard lock(mutex_);
        if (handler_ == weak.lock()) handler_.reset();
    });
}

void X11GlobalHotkeys::setChords(std::vector<HotkeyChord> chords) {
    {
        std::lock_guard lock(mutex_);
        wanted_ = std::move(chords);
        // Calls made before the thread looks collapse into the last one: after two, `asked_` is 2
        // and only the second list is applied, as generation 2.
        ++asked_;
    }
    wake();
}

std::vector<HotkeyChord> X11GlobalHotkeys::grabbedChords() const {
    std::lock_guard lock(mutex_);
    return grabbed_;
}

bool X11GlobalHotkeys::waitApplied(double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex_);
            if (applied_ == asked_) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void X11GlobalHotkeys::applyChords() {
    std::vector<HotkeyChord> chords;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!wanted_) return;
        chords = std::move(*wanted_);
        wanted_.reset();
        generation = asked_;
    }
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);
    for (const auto& [grab, chord] : grabs_) XUngrabKey(display, static_cast<int>(grab.first), grab.second, root);
    grabs_.clear();
    std::vector<HotkeyChord> grabbed;
    for (const auto& chord : chords) {
        const unsigned long keysym = keysymForMacKeyCode(chord.keyCode);
        const unsigned keycode = keysym == 0 ? 0 : XKeysymToKeycode(display, keysym);
        if (keycode == 0) {
            LumaroGestureLog::write("快捷指令中心：热键 " + describe(chord) + " 在这个键盘上没有对应的键，跳过", false);
            continue;
        }
        const unsigned mask = xMask(chord.flags);
        std::vector<unsigned long> serials;
        for (const unsigned variant : kLockVariants) {
            // The serial is read just before each request, so it names that grab in a later error.
            serials.push_back(NextRequest(display));
            XGrabKey(display, static_cast<int>(keycode), mask | variant, root, False, GrabModeAsync, GrabModeAsync);
        }
        // Errors come asynchronously; the round trip makes sure those for all four grabs are in
        // before the set is read.
        XSync(display, False);
        bool refused = false;
        {
            std::lock_guard lock(errorsMutex);
            auto& failed = failedSerials()[display];
            for (const auto serial : serials) refused = refused || failed.count(serial) > 0;
            failed.clear();
        }
        if (refused) {
            // A chord counts only if all four grabs succeed. Some may have, so they are given
            // back; this does not touch another client's grabs.
            for (const unsigned variant : kLockVariants)
                XUngrabKey(display, static_cast<int>(keycode), mask | variant, root);
            XSync(display, False);
            LumaroGestureLog::write("快捷指令中心：热键 " + describe(chord) + " 已被别的程序占用（BadAccess），跳过",
                                    false);
            continue;
        }
        grabs_[{keycode, mask}] = chord;
        grabbed.push_back(chord);
    }
    XFlush(display);
    std::lock_guard lock(mutex_);
    grabbed_ = std::move(grabbed);
    // The generation taken with the list, not the present `asked_`: a newer request made during
    // the grabs still counts as pending in `waitApplied`.
    applied_ = generation;
}

void X11GlobalHotkeys::run() {
    pthread_setname_np(pthread_self(), "hotkeys.x11");
    Display* display = connection_->display();
    const int xfd = ConnectionNumber(display);
    while (!stopping_.load()) {
        applyChords();
        // Emptied before polling: the XSync calls in `applyChords` may have read key presses into
        // Xlib's queue already, and poll watches only the socket.
        while (!stopping_.load() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != KeyPress) continue;
            // Lock and mouse button bits are dropped to match the key in `grabs_`: Control+Shift
            // with Caps Lock arrives as 7 and is looked up as 5.
            const unsigned mask = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
            const auto it = grabs_.find({event.xkey.keycode, mask});
            if (it == grabs_.end()) continue;
            std::shared_ptr<Handler> handler;
            {
                std::lock_guard lock(mutex_);
                handler = handler_;
            }
            if (!handler) continue;
            const HotkeyKeyDown down{it->second.keyCode, macFlags(event.xkey.state)};
            executor_.mainQueue().async([handler, down] { (*handler)(down); });
        }
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0) continue;
        if (fds[1].revents & POLLIN) {
            char buffer[64];
            while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
            }
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) break;
    }
}

}  // namespace platform::x11
