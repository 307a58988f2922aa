/*
 * Answers which applications run, which one is in front and which windows they show, from the
 * window manager's EWMH properties on the root and client windows. Applications are not objects on
 * X, so they are put together from windows that share a _NET_WM_PID, with WM_CLASS giving
 * identifier and name. Calls share one connection under `mutex_`, while activation is watched on a
 * second connection with its own event thread. The lookup and alias table are shared between the
 * two sides and have a lock of their own. Changes such as hiding, activating or closing are
 * requests to the window manager, so a true result says only that they were sent.
 */
#include "platform/linux/x11/X11Workspace.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <set>
#include <string>

#include "platform/Files.h"
#include "platform/linux/x11/XEventThread.h"
#include "platform/linux/x11/XProperties.h"

namespace platform::x11 {

// What turns a window class into an identifier and a name. It is held by shared pointer because
// the closures of `observeActivation` use it from the event thread and may outlive the workspace;
// `mutex` guards the lookup and the aliases, while `ownPID` never changes.
struct X11Workspace::Naming {
    std::mutex mutex;
    NameLookup lookup;
    std::map<std::string, std::string> aliases = X11Workspace::defaultBundleAliases();
    const int ownPID = static_cast<int>(::getpid());

    // The table's keys are in lower case, so "Nautilus" is lowered and finds "nautilus". A class
    // without an alias gives nothing, and the caller then keeps the class itself.
    std::optional<std::string> aliasOf(const std::string& windowClass) {
        std::string lowered = windowClass;
        // The cast matters for bytes above 127: `tolower` is undefined for negative values, which
        // a plain char can hold.
        for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::lock_guard lock(mutex);
        const auto it = aliases.find(lowered);
        if (it == aliases.end()) return std::nullopt;
        return it->second;
    }

    std::optional<std::string> nameOf(const std::string& bundleID) {
        NameLookup current;
        {
            std::lock_guard lock(mutex);
            // The lookup is copied under the lock and called outside it, so a slow one holds up
            // nobody and one that calls `setNameLookup` does not deadlock.
            current = lookup;
        }
        if (!current) return std::nullopt;
        return current(bundleID);
    }
};

namespace {

constexpr int kDockLayer = 20;
// A dock along the top of the screen is the menu bar: its layer and owner as the window list
// names them, and it is left out while a full-screen window covers the screen.
constexpr int kMenuBarLayer = 24;
constexpr const char* kMenuBarOwner = "Window Server";

// Gives -1 for a window that does not name its process, which callers must not mistake for a pid
// to search for.
int pidOf(Display* display, Window window) {
    const auto pid = cardinals(display, window, "_NET_WM_PID", XA_CARDINAL);
    return pid.empty() ? -1 : static_cast<int>(pid[0]);
}

// WM_CLASS: instance and class.
std::pair<std::string, std::optional<std::string>> classOf(Display* display, Window window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) return {"", std::nullopt};
    std::pair<std::string, std::optional<std::string>> out{
        hint.res_name ? hint.res_name : "", hint.res_class ? std::optional<std::string>(hint.res_class) : std::nullopt};
    // Xlib allocated both strings. They have been copied into `out` by now, and each may be null
    // on its own.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
}

// Looks through the whole list, since a window may name several types in order of preference.
bool hasType(Display* display, Window window, const char* type) {
    const Atom wanted = XInternAtom(display, type, False);
    for (const unsigned long atom : cardinals(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
        if (atom == wanted) return true;
    }
    return false;
}

bool hasState(Display* display, Window window, const char* state) {
    const Atom wanted = XInternAtom(display, state, False);
    for (const unsigned long atom : cardinals(display, window, "_NET_WM_STATE", XA_ATOM)) {
        if (atom == wanted) return true;
    }
    return false;
}

// A window the user switches to: of the normal type (or of none) and not left off the taskbar.
bool isRegularWindow(Display* display, Window window) {
    const auto types = cardinals(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    const bool normal = types.empty() || hasType(display, window, "_NET_WM_WINDOW_TYPE_NORMAL");
    return normal && !hasState(display, window, "_NET_WM_STATE_SKIP_TASKBAR");
}

}  // namespace

namespace {

// Declared early to carry the default argument, which the definition further down may not repeat.
// Without `naming` the result is the raw WM_CLASS data.
RunningApplication applicationOf(Display* display, Window window, X11Workspace::Naming* naming = nullptr);

}  // namespace

X11Workspace::X11Workspace(std::unique_ptr<XConnection> connection)
    : connection_(std::move(connection)), naming_(std::make_shared<Naming>()) {}

X11Workspace::~X11Workspace() = default;

// Keys must be in lower case, as `aliasOf` lowers the class before it looks here. Several file
// managers share one identifier, so code that asks for the file manager finds whichever is
// running.
const std::map<std::string, std::string>& X11Workspace::defaultBundleAliases() {
    static const std::map<std::string, std::string> aliases = {
        {"wps", "com.kingsoft.wps"},
        {"et", "com.kingsoft.et"},
        {"wpp", "com.kingsoft.wpp"},
        {"wpspdf", "com.kingsoft.wpspdf"},
        {"wpsoffice", "com.kingsoft.wpsoffice"},
        {"org.gnome.nautilus", "com.apple.finder"},
        {"nautilus", "com.apple.finder"},
        {"thunar", "com.apple.finder"},
        {"pcmanfm", "com.apple.finder"},
        {"pcmanfm-qt", "com.apple.finder"},
        {"nemo", "com.apple.finder"},
        {"caja", "com.apple.finder"},
        {"dolphin", "com.apple.finder"},
    };
    return aliases;
}

// Replaces the whole table, defaults included. Keys that differ only in case fall together and the
// last in map order wins: of "WPS" and "wps" that is "wps", as capitals sort first.
void X11Workspace::setBundleAliases(std::map<std::string, std::string> aliases) {
    std::lock_guard lock(naming_->mutex);
    naming_->aliases.clear();
    for (auto& [windowClass, bundleID] : aliases) {
        std::string lowered = windowClass;
        for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        naming_->aliases[lowered] = std::move(bundleID);
    }
}

void X11Workspace::setNameLookup(NameLookup lookup) {
    std::lock_guard lock(naming_->mutex);
    naming_->lookup = std::move(lookup);
}

namespace {

// Starts from the window's own data: the class is the identifier, and the name is the class or,
// without one, the instance. `naming` then refines both.
RunningApplication applicationOf(Display* display, Window window, X11Workspace::Naming* naming) {
    auto [instance, bundle] = classOf(display, window);
    RunningApplication app{pidOf(display, window), bundle, bundle.value_or(instance)};
    if (naming == nullptr) return app;
    // Our own windows are known by pid, not by class, and get the fixed identifier whatever the
    // alias table says.
    if (app.pid > 0 && app.pid == naming->ownPID) {
        app.bundleID = X11Workspace::kOwnBundleID;
    } else if (app.bundleID) {
        // The name must be looked up before the alias replaces the identifier, because the lookup
        // is keyed by the window class. An empty name leaves the class as the name.
        if (auto name = naming->nameOf(*app.bundleID); name && !name->empty()) app.name = *name;
        if (auto alias = naming->aliasOf(*app.bundleID)) app.bundleID = std::move(*alias);
    }
    return app;
}

// Nothing when no window is active or when the active one does not name its process, since an
// application without a pid could not be acted on later.
std::optional<RunningApplication> activeApplication(Display* display, X11Workspace::Naming* naming) {
    const auto active = cardinals(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.empty() || active[0] == 0) return std::nullopt;
    auto app = applicationOf(display, active[0], naming);
    if (app.pid <= 0) return std::nullopt;
    app.regular = isRegularWindow(display, active[0]) && (naming == nullptr || app.pid != naming->ownPID);
    return app;
}

}  // namespace

// One entry for each pid, in the order in which their first windows appear in the client list.
// That first window also gives the name and identifier.
std::vector<RunningApplication> X11Workspace::runningApplications() {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    std::vector<RunningApplication> out;
    // Runs parallel to `out`, index by index, and is merged into the entries only at the end.
    std::vector<bool> regular;
    for (const unsigned long window : cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
        const int pid = pidOf(display, window);
        if (pid <= 0) continue;
        const bool isRegular = isRegularWindow(display, window);
        bool known = false;
        for (size_t i = 0; i < out.size() && !known; ++i) {
            if (out[i].pid != pid) continue;
            known = true;
            // One regular window is enough: a program whose first window is a skipped palette and
            // whose second is a normal one still counts as regular.
            regular[i] = regular[i] || isRegular;
        }
        if (known) continue;
        out.push_back(applicationOf(display, window, naming_.get()));
        regular.push_back(isRegular);
    }
    // We are a status-item app: never one to switch to, whatever windows we show.
    for (size_t i = 0; i < out.size(); ++i) out[i].regular = regular[i] && out[i].pid != naming_->ownPID;
    return out;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    std::lock_guard lock(mutex_);
    return activeApplication(connection_->display(), naming_.get());
}

// Reports changes of the active application for as long as the subscription is held. An empty
// subscription means that there was no connection, no handler or no thread.
Subscription X11Workspace::observeActivation(std::function<void(std::optional<RunningApplication>)> handler) {
    std::string name;
    {
        std::lock_guard lock(mutex_);
        // Only the server's name is taken from the shared connection. Waiting for events on the
        // connection itself would get in the way of the calls that use it under `mutex_`.
        name = connection_->name();
    }
    auto connection = XConnection::open(name);
    if (!connection || !handler) return {};
    struct Last {
        std::optional<int> pid;
    };
    auto last = std::make_shared<Last>();
    auto thread = XEventThread::start(
        std::move(connection), "lumaro.x11.activation",
        [last, naming = naming_](Display* display) {
            // Events are selected before the first read, so a change between the two still arrives
            // as an event. The read then records who is active already, which keeps that
            // application from being reported as new.
            XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
            if (auto app = activeApplication(display, naming.get())) last->pid = app->pid;
        },
        [last, naming = naming_, handler = std::move(handler)](Display* display, const XEvent& event) {
            if (event.type != PropertyNotify ||
                event.xproperty.atom != XInternAtom(display, "_NET_ACTIVE_WINDOW", False)) {
                return;
            }
            // Only another app: focus moving between the windows of one is no activation.
            auto app = activeApplication(display, naming.get());
            // A moment without an active window leaves `last` as it is: going from one application
            // to the bare desktop and back to the same one reports nothing.
            if (!app || app->pid == last->pid) return;
            last->pid = app->pid;
            handler(std::move(app));
        });
    if (!thread) return {};
    // A shared pointer keeps the closure copyable, which a unique one would not. Running the
    // closure lets go of the event thread.
    std::shared_ptr<XEventThread> owner = std::move(thread);
    return Subscription([owner]() mutable { owner.reset(); });
}

// False when the pid has no listed window or the message could not be sent.
bool X11Workspace::activateApplication(int pid) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);
    // Its top-most window: the stacking list runs bottom to top.
    auto windows = cardinals(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (windows.empty()) windows = cardinals(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
    Window target = 0;
    for (auto it = windows.rbegin(); it != windows.rend() && target == 0; ++it) {
        if (pidOf(display, *it) == pid) target = *it;
    }
    if (target == 0) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager, which window managers obey
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    // The two masks are those a window manager selects on the root, which is how the message
    // reaches it although it names another window.
    const Status sent = XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    return sent != 0;
}

std::optional<std::vector<WindowListEntry>> X11Workspace::onScreenWindows() { return windowList(true); }

std::optional<std::vector<WindowListEntry>> X11Workspace::allWindows() { return windowList(false); }

// Windows front to back. No value means that the list itself is missing, which is different from
// an empty result under a window manager with no windows.
std::optional<std::vector<WindowListEntry>> X11Workspace::windowList(bool onScreenOnly) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    // Read directly rather than through `cardinals`, because the type that comes back shows
    // whether the property exists at all: for a missing one it is None, not XA_WINDOW.
    if (XGetWindowProperty(display, root, stacking, 0, 65536, False, XA_WINDOW, &actualType, &format, &count, &after,
                           &data) != Success ||
        actualType != XA_WINDOW) {
        if (data != nullptr) XFree(data);
        return std::nullopt;  // no window manager keeps the list
    }
    std::vector<unsigned long> windows;
    if (data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<unsigned long*>(data);
        windows.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);

    std::vector<WindowListEntry> out;
    const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    bool anyFullScreen = false;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {  // bottom to top as stored
        const Window window = *it;
        XWindowAttributes attributes{};
        // Fails for a window that was destroyed after the list was read, which is then simply left
        // out.
        if (XGetWindowAttributes(display, window, &attributes) == 0) continue;
        if (onScreenOnly && attributes.map_state != IsViewable) continue;
        if (hasType(display, window, "_NET_WM_WINDOW_TYPE_DESKTOP")) continue;
        WindowListEntry entry;
        entry.windowNumber = window;
        entry.ownerPID = pidOf(display, window);
        // Called without `naming`, so the owner's name is the raw window class and not a looked-up
        // one.
        entry.ownerName = applicationOf(display, window).name;
        const bool dock = hasType(display, window, "_NET_WM_WINDOW_TYPE_DOCK");
        entry.layer = dock ? kDockLayer : 0;
        int x = 0, y = 0;
        Window child = 0;
        // Asks for the position relative to the root because window managers put clients inside
        // frames: the attributes' own x and y would be relative to that frame.
        if (XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
            entry.bounds = Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(attributes.width),
                                static_cast<double>(attributes.height)};
        }
        // A panel along the top edge plays the menu bar: the window server's layer-24 strip.
        if (entry.layer == kDockLayer && entry.bounds && entry.bounds->y == 0 &&
            entry.bounds->width > entry.bounds->height) {
            entry.layer = kMenuBarLayer;
            entry.ownerName = kMenuBarOwner;
        }
        const auto states = cardinals(display, window, "_NET_WM_STATE", XA_ATOM);
        anyFullScreen = anyFullScreen || std::find(states.begin(), states.end(), fullScreen) != states.end();
        out.push_back(std::move(entry));
    }
    // Removed only after the loop, as the full-screen window may come after the panel in the list.
    // The full list keeps the panel.
    if (anyFullScreen && onScreenOnly) {
        std::erase_if(
            out, [](const WindowListEntry& e) { return e.layer == kMenuBarLayer && e.ownerName == kMenuBarOwner; });
    }
    return out;
}

// Uses the connection without locking, so callers hold `mutex_`.
std::vector<unsigned long> X11Workspace::ordinaryClientsOf(int pid) {
    Display* display = connection_->display();
    std::vector<unsigned long> out;
    // Windows without a pid read as -1, so searching for -1 would match every one of them and let
    // `hide` or `terminate` act on strangers' windows.
    if (pid <= 0) return out;
    for (const unsigned long window : cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
        if (pidOf(display, window) != pid) continue;
        if (hasType(display, window, "_NET_WM_WINDOW_TYPE_DOCK") ||
            hasType(display, window, "_NET_WM_WINDOW_TYPE_DESKTOP")) {
            continue;
        }
        out.push_back(window);
    }
    return out;
}

// The property is a row of pictures, each a width, a height and then width x height ARGB values.
// The choice is the smallest picture at least `side` on its shorter edge or, failing that, the
// largest there is.
std::optional<WindowIcon> X11Workspace::pickIcon(const std::vector<unsigned long>& property, int side) {
    constexpr unsigned long kMaxSide = 1024;
    size_t at = 0;
    std::optional<std::pair<size_t, std::pair<int, int>>> best;
    // For side 32 and pictures of 16, 48 and 128, 48 beats 16 by being big enough and 128 loses to
    // 48 by its larger area. With 16 and 24 alone, 24 wins.
    const auto better = [side](std::pair<int, int> candidate, std::pair<int, int> current) {
        const bool bigEnough = std::min(candidate.first, candidate.second) >= side;
        const bool currentBigEnough = std::min(current.first, current.second) >= side;
        if (bigEnough != currentBigEnough) return bigEnough;
        const long area = long(candidate.first) * candidate.second;
        const long currentArea = long(current.first) * current.second;
        return bigEnough ? area < currentArea : area > currentArea;
    };
    while (at + 2 <= property.size()) {
        const unsigned long width = property[at];
        const unsigned long height = property[at + 1];
        // A bad size makes the start of the next picture unknown, so reading ends here and keeps
        // the best one so far. The upper limit also keeps the product below small, at most 1024 x
        // 1024.
        if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) break;
        const size_t pixels = width * height;
        // Catches a last picture that was cut short. The loop condition guarantees two items from
        // `at` on, so the subtraction cannot wrap.
        if (property.size() - at - 2 < pixels) break;
        const std::pair<int, int> size{static_cast<int>(width), static_cast<int>(height)};
        if (!best || better(size, best->second)) best = std::pair{at + 2, size};
        at += 2 + pixels;
    }
    if (!best) return std::nullopt;
    WindowIcon icon{best->second.first, best->second.second, {}};
    const size_t pixels = static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height);
    icon.argb.reserve(pixels);
    // Xlib hands 32-bit items over as longs, which are 64 bits wide on common 64-bit Linux; the
    // mask keeps the low half, where the pixel is.
    for (size_t i = 0; i < pixels; ++i)
        icon.argb.push_back(static_cast<uint32_t>(property[best->first + i] & 0xFFFFFFFFul));
    return icon;
}

std::optional<WindowIcon> X11Workspace::windowIcon(const RunningApplication& app, int side) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    // The first window with a usable icon decides; one without the property, or with a broken one,
    // passes the question on to the next.
    for (const unsigned long window : ordinaryClientsOf(app.pid)) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> items;
        // Room for a 512 × 512 picture with its smaller ones.
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1L << 19, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data != nullptr && format == 32) {
            const auto* values = reinterpret_cast<unsigned long*>(data);
            items.assign(values, values + count);
        }
        if (data != nullptr) XFree(data);
        if (auto icon = pickIcon(items, side)) return icon;
    }
    return std::nullopt;
}

// Hidden means that all of the application's ordinary windows are; a single one without the state
// makes the answer false.
bool X11Workspace::isHidden(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const auto clients = ordinaryClientsOf(app.pid);
    // Without this an application with no windows would pass the loop and count as hidden.
    if (clients.empty()) return false;
    const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    for (const unsigned long window : clients) {
        const auto state = cardinals(display, window, "_NET_WM_STATE", XA_ATOM);
        if (std::find(state.begin(), state.end(), hidden) == state.end()) return false;
    }
    return true;
}

bool X11Workspace::hide(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const auto clients = ordinaryClientsOf(app.pid);
    bool any = false;
    for (const unsigned long window : clients) {
        // The call stands before `|| any` so that it runs for every window; the other way round,
        // the first success would skip the rest.
        any = XIconifyWindow(display, window, DefaultScreen(display)) != 0 || any;
    }
    XFlush(display);
    return any;
}

// True says that there were windows to map, not that they are back on screen yet.
bool X11Workspace::unhide(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const auto clients = ordinaryClientsOf(app.pid);
    // Mapping an iconic client asks the window manager to bring it back to the normal state.
    for (const unsigned long window : clients) XMapWindow(display, window);
    XFlush(display);
    return !clients.empty();
}

// Asks the window manager to close each window, as a click on its close button would. The program
// may ask the user to save or stay open, so `isTerminated` is what tells whether it ended.
bool X11Workspace::terminate(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);
    const auto clients = ordinaryClientsOf(app.pid);
    bool sent = false;
    for (const unsigned long window : clients) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;  // from a pager
        // The send comes before `|| sent`, so each window gets its message even after one has
        // succeeded.
        sent = XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0 || sent;
    }
    XFlush(display);
    return sent;
}

bool X11Workspace::isTerminated(const RunningApplication& app) {
    // To `kill`, zero and negative numbers mean process groups, so they must not reach the call
    // below.
    if (app.pid <= 0) return true;
    // Signal 0 delivers nothing and only checks that the process can be reached. Any error but
    // ESRCH, such as EPERM for another user's process, means that it still exists.
    if (::kill(app.pid, 0) != 0) return errno == ESRCH;
    // An ended child of ours that nobody has reaped yet still answers the signal check.
    const auto stat = files::readFile("/proc/" + std::to_string(app.pid) + "/stat", 4096);
    if (!stat) return false;
    // The line reads like "123 (name) S ...", and the name may itself contain ") ". Searching from
    // the end finds the true closing bracket, and the state letter stands two characters after it.
    const auto close = stat->rfind(") ");
    if (close == std::string::npos || close + 2 >= stat->size()) return false;
    const char state = (*stat)[close + 2];
    return state == 'Z' || state == 'X';
}

Rect X11Workspace::mainDisplayBounds() {
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const int screen = DefaultScreen(display);
    return {0, 0, static_cast<double>(DisplayWidth(display, screen)),
            static_cast<double>(DisplayHeight(display, screen))};
}

// The screen less the space that panels reserve on the current desktop. The whole screen is the
// answer whenever the window manager's figures are missing or leave nothing.
std::optional<Rect> X11Workspace::mainUsableArea() {
    // Asked for before the lock is taken, because `mainDisplayBounds` takes the same one.
    const Rect screen = mainDisplayBounds();
    std::lock_guard lock(mutex_);
    Display* display = connection_->display();
    const Window root = DefaultRootWindow(display);
    const auto area = cardinals(display, root, "_NET_WORKAREA", XA_CARDINAL);
    const auto current = cardinals(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    const size_t desktop = current.empty() ? 0 : current[0];
    // _NET_WORKAREA holds x, y, width and height for each desktop in turn: desktop 1 needs at
    // least 8 values and starts at index 4.
    if (area.size() < 4 * (desktop + 1)) return screen;
    const auto* a = &area[4 * desktop];
    // The area is cut to the screen on all sides. On 1920 x 1080 the values 0, 30, 1920, 1050 give
    // y = 30 and bottom = 1080, hence a height of 1050.
    const double x = std::max(screen.x, static_cast<double>(static_cast<long>(a[0])));
    const double y = std::max(screen.y, static_cast<double>(static_cast<long>(a[1])));
    const double right = std::min(screen.x + screen.width, static_cast<double>(static_cast<long>(a[0] + a[2])));
    const double bottom = std::min(screen.y + screen.height, static_cast<double>(static_cast<long>(a[1] + a[3])));
    if (right <= x || bottom <= y) return screen;
    return Rect{x, y, right - x, bottom - y};
}

}  // namespace platform::x11
