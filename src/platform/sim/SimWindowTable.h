/*
 * Models a desktop in memory, so that code which lists, moves, raises, closes or inspects windows
 * can run against it in tests. Apps, windows, title-bar buttons and plain elements are all
 * addressed by one 64-bit handle, whose high bits tell what it stands for. Attribute reads try
 * scripted answers first, then plain elements, then the live app or window; writes and actions
 * change the same window list that the other interfaces report. One non-recursive mutex guards
 * everything, and test hooks are copied out and run without it, so they may call back into the
 * table.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/WindowAccessibility.h"
#include "platform/Workspace.h"

namespace platform {

// One simulated window system behind the workspace, the window list and the accessibility API:
// apps, their windows front to back, and scripted faults (an error or a value of any type for
// one attribute, minimum sizes, windows that ignore writes, missing title-bar buttons, failing
// presses, slow reads). Counts every attribute read and write. Beside windows it holds plain
// elements (any attributes, children), so a test can model another app's accessibility tree, and
// hooks that let such a model answer presses and writes itself.
class SimWindowTable final : public WindowAccessibility, public Workspace, public WindowList {
public:
    // An app is found by `pid`, so pids must be unique: lookups return the first match.
    struct App {
        int pid = 0;
        std::string bundleID;
        std::string name;
        bool hidden = false;
        // "AXFocusedWindow": none reads as no value.
        std::optional<uint64_t> focused;
        // A quit request ends the app (its windows go with it); false: it waits to save.
        bool quitsOnRequest = true;
    };
    // A window's id doubles as its accessibility handle. Keep ids below `kAppBit` so they cannot
    // be mistaken for an app or a button.
    struct Window {
        uint64_t id = 0;
        int pid = 0;
        Rect frame;
        bool minimized = false;
        bool fullScreen = false;
        // Applies to "AXSize" writes only; `setWindowFrame` can go below it.
        std::optional<Size> minimumSize;
        // Writes report success but change nothing, so a caller notices only by reading the value
        // back.
        bool ignoresWrites = false;
        bool hasCloseButton = true;
        bool hasMinimizeButton = true;
        // Returned by a press on either title-bar button; anything but 0 also keeps the press from
        // having an effect.
        int pressError = ax_error::success;
        // Layer 0 is an ordinary window. Any other layer counts as desktop chrome and is left out
        // of the app's "AXWindows", but is still listed and still found by point.
        int layer = 0;
        // Only passed on to the window list; a window with alpha 0 is still hit by
        // `elementAtPoint`.
        double alpha = 1.0;
        // "AXTitle" and "AXChildren" of the window; no title reads as no value.
        std::optional<std::string> title;
        std::vector<uint64_t> children;
    };
    // An element inside a window or an app: its attributes as read, and its "AXChildren".
    struct Element {
        // An "AXChildren" entry here is never read, because `children` answers that name first.
        std::map<std::string, AttributeValue> attributes;
        std::vector<uint64_t> children;
    };
    // Answers an action before the table does; nothing lets the table answer. Runs outside the
    // table's lock, so it may change the table.
    using ActionHook = std::function<std::optional<int>(AccessibleElement, std::string_view action)>;
    // Runs after each accepted write, outside the table's lock.
    using WriteHook = std::function<void(AccessibleElement, std::string_view attribute, const AttributeValue&)>;
    // Handles are built by or-ing a marker bit onto a small number: pid 42 becomes `kAppBit | 42`,
    // and the close button of window 7 becomes `kCloseButtonBit | 7`. Masking the bit off gives
    // the number back.
    static constexpr uint64_t kAppBit = 1ull << 40;
    // Nothing stands behind this handle by default, so reading it gives invalidUIElement until a
    // test adds an element or a scripted read for it.
    static constexpr uint64_t kSystemWide = 1ull << 44;
    static constexpr uint64_t kCloseButtonBit = 1ull << 48;
    static constexpr uint64_t kMinimizeButtonBit = 1ull << 49;

    // --- set-up ---
    void addApp(App app) {
        std::lock_guard lock(mutex_);
        apps_.push_back(std::move(app));
    }
    // In front of every other window.
    void addWindow(Window window) {
        std::lock_guard lock(mutex_);
        // Position in the vector is the stacking order, with the frontmost window at index 0.
        windows_.insert(windows_.begin(), window);
    }
    void removeWindow(uint64_t id) {
        std::lock_guard lock(mutex_);
        // An app's `focused` may still name the removed window; "AXFocusedWindow" checks for that
        // and reads as no value.
        std::erase_if(windows_, [&](const Window& w) { return w.id == id; });
    }
    void setWindowChildren(uint64_t id, std::vector<uint64_t> children) {
        std::lock_guard lock(mutex_);
        if (auto* w = find(id)) w->children = std::move(children);
    }
    void setWindowFrame(uint64_t id, Rect frame) {
        std::lock_guard lock(mutex_);
        // Moves the window as a user would: no write is counted, no hook runs, and the minimum
        // size and `ignoresWrites` do not apply. An unknown id is ignored.
        if (auto* w = find(id)) w->frame = frame;
    }
    void setElement(uint64_t handle, Element element) {
        std::lock_guard lock(mutex_);
        // Reads look here before the windows and apps, so an element stored under a window's
        // handle hides all of that window's own attributes.
        elements_[handle] = std::move(element);
    }
    void removeElement(uint64_t handle) {
        std::lock_guard lock(mutex_);
        elements_.erase(handle);
    }
    void setElementAttribute(uint64_t handle, const std::string& attribute, AttributeValue value) {
        std::lock_guard lock(mutex_);
        // Creates the element when the handle is new; its other attributes then read as no value.
        elements_[handle].attributes[attribute] = std::move(value);
    }
    void setElementChildren(uint64_t handle, std::vector<uint64_t> children) {
        std::lock_guard lock(mutex_);
        elements_[handle].children = std::move(children);
    }
    // An attribute of the app's own element beyond its windows ("AXExtrasMenuBar", ...).
    void setAppAttribute(int pid, const std::string& attribute, std::optional<AttributeValue> value) {
        std::lock_guard lock(mutex_);
        if (value) {
            // Reached only while an app with this pid exists, and only for names other than
            // "AXWindows", "AXFocusedWindow" and "AXTitle", which the table answers itself.
            appAttributes_[{pid, attribute}] = std::move(*value);
        } else {
            appAttributes_.erase({pid, attribute});
        }
    }
    void setActionHook(ActionHook hook) {
        std::lock_guard lock(mutex_);
        actionHook_ = std::move(hook);
    }
    void setWriteHook(WriteHook hook) {
        std::lock_guard lock(mutex_);
        writeHook_ = std::move(hook);
    }
    void setFrontmost(std::optional<int> pid) {
        std::lock_guard lock(mutex_);
        // The pid is not checked here; `frontmostApplication` answers nothing if no such app
        // exists.
        frontmost_ = pid;
    }
    void setFocused(int pid, std::optional<uint64_t> window) {
        std::lock_guard lock(mutex_);
        if (auto* a = app(pid)) a->focused = window;
    }
    // The next reads of the attribute answer this error (and this value, when given).
    void scriptRead(AccessibleElement element, std::string attribute, int error,
                    std::optional<AttributeValue> value = std::nullopt) {
        std::lock_guard lock(mutex_);
        // Stays in force for every later read until scripted again. It wins over all other
        // sources, even for a handle that does not exist. Error 0 with a value replaces the real
        // value.
        scripted_[{element.handle, std::move(attribute)}] = AttributeRead{error, std::move(value)};
    }
    // Runs before every attribute read, outside the table's lock: a test advances its clock
    // there to make reads slow.
    void setReadDelay(std::function<void(std::string_view attribute)> delay) {
        std::lock_guard lock(mutex_);
        readDelay_ = std::move(delay);
    }
    void setMainDisplayBounds(Rect bounds) {
        std::lock_guard lock(mutex_);
        display_ = bounds;
    }
    void setUsableArea(std::optional<Rect> area) {
        std::lock_guard lock(mutex_);
        usable_ = area;
    }

    // --- inspection ---
    std::optional<Window> window(uint64_t id) {
        std::lock_guard lock(mutex_);
        const auto* w = find(id);
        // Returns a copy, so the result does not follow later changes to the window.
        return w ? std::optional<Window>(*w) : std::nullopt;
    }
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    // Reads of one attribute, over all elements.
    int reads(const std::string& attribute) {
        std::lock_guard lock(mutex_);
        // Looking up a name that was never read inserts it with a count of 0.
        return readsOf_[attribute];
    }
    // Writes of one attribute, over all elements.
    int writes(const std::string& attribute) {
        std::lock_guard lock(mutex_);
        return writes_[attribute];
    }
    std::vector<std::string> actions() {
        std::lock_guard lock(mutex_);
        // Includes actions that failed and those the hook answered.
        return actions_;
    }

    // --- Workspace ---
    std::vector<RunningApplication> runningApplications() override {
        std::lock_guard lock(mutex_);
        std::vector<RunningApplication> out;
        for (const auto& a : apps_) out.push_back({a.pid, a.bundleID, a.name});
        return out;
    }
    std::optional<RunningApplication> frontmostApplication() override {
        std::lock_guard lock(mutex_);
        if (!frontmost_) return std::nullopt;
        const auto* a = app(*frontmost_);
        if (!a) return std::nullopt;
        return RunningApplication{a->pid, a->bundleID, a->name};
    }
    bool isHidden(const RunningApplication& r) override {
        std::lock_guard lock(mutex_);
        const auto* a = app(r.pid);
        return a && a->hidden;
    }
    bool hide(const RunningApplication& r) override { return setHidden(r.pid, true); }
    bool unhide(const RunningApplication& r) override { return setHidden(r.pid, false); }
    bool activateApplication(int pid) override {
        std::lock_guard lock(mutex_);
        if (!app(pid)) return false;
        // Activation changes only the frontmost app; the stacking order and hidden state stay as
        // they were.
        frontmost_ = pid;
        return true;
    }
    bool terminate(const RunningApplication& r) override {
        std::lock_guard lock(mutex_);
        const auto* a = app(r.pid);
        if (!a) return false;
        quitRequests_.push_back(r.pid);
        // True means the request was delivered, not that the app ended. An app waiting to save
        // keeps its windows, and `isTerminated` stays false.
        if (!a->quitsOnRequest) return true;
        std::erase_if(windows_, [&](const Window& w) { return w.pid == r.pid; });
        // Leaves `a` dangling, which is why only `r.pid` is used from the first erase on.
        // `frontmost_` may still hold the pid, but it no longer resolves to an app.
        std::erase_if(apps_, [&](const App& each) { return each.pid == r.pid; });
        return true;
    }
    bool isTerminated(const RunningApplication& r) override {
        std::lock_guard lock(mutex_);
        return app(r.pid) == nullptr;
    }
    // The pids asked to quit, in order.
    std::vector<int> quitRequests() {
        std::lock_guard lock(mutex_);
        return quitRequests_;
    }

    // --- WindowList ---
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override { return list(true); }
    std::optional<std::vector<WindowListEntry>> allWindows() override { return list(false); }
    Rect mainDisplayBounds() override {
        std::lock_guard lock(mutex_);
        return display_;
    }
    std::optional<Rect> mainUsableArea() override {
        std::lock_guard lock(mutex_);
        return usable_;
    }

    // --- WindowAccessibility ---
    std::optional<AccessibleElement> elementAtPoint(Point p) override {
        std::lock_guard lock(mutex_);
        // Front to back, so the first hit is the topmost window.
        for (const auto& w : windows_) {
            if (!visible(w)) continue;
            // The right and bottom edges are excluded: a frame at x 100 with width 200 contains
            // 100 but not 300, so a window starting at 300 gets that point.
            if (p.x >= w.frame.x && p.y >= w.frame.y && p.x < w.frame.x + w.frame.width &&
                p.y < w.frame.y + w.frame.height) {
                return AccessibleElement{w.id};
            }
        }
        return std::nullopt;
    }
    std::optional<std::string> role(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        if (find(e.handle)) return "AXWindow";
        if (e.handle & (kCloseButtonBit | kMinimizeButtonBit)) return "AXButton";
        if (e.handle & kAppBit) return "AXApplication";
        // Plain elements have no role here; theirs is read through `copyAttribute` as "AXRole".
        return std::nullopt;
    }
    std::optional<std::string> description(AccessibleElement) override { return std::nullopt; }
    std::optional<AccessibleElement> window(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        // Only a window's own handle resolves; a button's handle gives nothing.
        if (find(e.handle)) return e;
        return std::nullopt;
    }
    std::optional<AccessibleElement> parent(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        if (const auto* w = find(e.handle)) return AccessibleElement{kAppBit | static_cast<uint64_t>(w->pid)};
        return std::nullopt;
    }
    PidResult pid(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        // Clearing the button bits lets a title-bar button report its window's owner:
        // `kCloseButtonBit | 7` is looked up as 7. Once the window is gone, its buttons are
        // invalid too.
        if (const auto* w = find(e.handle & ~(kCloseButtonBit | kMinimizeButtonBit))) return {0, w->pid};
        if ((e.handle & kAppBit) && app(static_cast<int>(e.handle & ~kAppBit))) {
            return {0, static_cast<int>(e.handle & ~kAppBit)};
        }
        return {ax_error::invalidUIElement, 0};
    }
    bool isDesktopChrome(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        const auto* w = find(e.handle);
        return w && w->layer != 0;
    }
    // Goes through `performAction` so that the hook sees the raise and it is recorded among the
    // actions.
    bool raise(AccessibleElement e) override { return performAction(e, "AXRaise") == ax_error::success; }
    std::optional<AccessibleApplication> applicationForPid(int pid) override {
        std::lock_guard lock(mutex_);
        if (const auto* a = app(pid)) return AccessibleApplication{a->pid, a->bundleID};
        return std::nullopt;
    }
    bool activate(const AccessibleApplication& a, bool) override {
        std::lock_guard lock(mutex_);
        if (!app(a.pid)) return false;
        frontmost_ = a.pid;
        return true;
    }
    AccessibleElement applicationElement(int pid) override { return {kAppBit | static_cast<uint64_t>(pid)}; }
    AccessibleElement systemWideElement() override { return {kSystemWide}; }

    AttributeRead copyAttribute(AccessibleElement e, std::string_view attribute) override {
        std::function<void(std::string_view)> delay;
        {
            std::lock_guard lock(mutex_);
            delay = readDelay_;
        }
        // The lock from the block above is released here, so the delay may change the table as
        // well as the clock; the read below sees those changes.
        if (delay) delay(attribute);
        std::lock_guard lock(mutex_);
        // Counted before any lookup, so scripted and failing reads count as well.
        ++reads_;
        ++readsOf_[std::string(attribute)];
        if (auto it = scripted_.find({e.handle, std::string(attribute)}); it != scripted_.end()) return it->second;
        if (auto it = elements_.find(e.handle); it != elements_.end()) {
            if (attribute == "AXChildren") return {0, AttributeValue{toElements(it->second.children)}};
            if (auto a = it->second.attributes.find(std::string(attribute)); a != it->second.attributes.end()) {
                return {0, a->second};
            }
            // A plain element never falls through to a window or app with the same handle; an
            // attribute it lacks has no value.
            return {ax_error::noValue, std::nullopt};
        }
        if (e.handle & kAppBit && !(e.handle & (kCloseButtonBit | kMinimizeButtonBit))) {
            const auto* a = app(static_cast<int>(e.handle & ~kAppBit));
            if (!a) return {ax_error::invalidUIElement, std::nullopt};
            if (attribute == "AXWindows") {
                std::vector<AccessibleElement> list;
                for (const auto& w : windows_) {
                    // Windows come out front to back, with minimized ones included and those of a
                    // hidden app too.
                    if (w.pid == a->pid && w.layer == 0) list.push_back({w.id});
                }
                return {0, AttributeValue{list}};
            }
            if (attribute == "AXFocusedWindow") {
                // A focused window that has since been closed reads the same as none.
                if (!a->focused || !find(*a->focused)) return {ax_error::noValue, std::nullopt};
                return {0, AttributeValue{AccessibleElement{*a->focused}}};
            }
            if (attribute == "AXTitle") return {0, AttributeValue{a->name}};
            if (auto it = appAttributes_.find({a->pid, std::string(attribute)}); it != appAttributes_.end()) {
                return {0, it->second};
            }
            return {ax_error::attributeUnsupported, std::nullopt};
        }
        // Button handles match no window id, so reading an attribute of a button gives
        // invalidUIElement unless it was scripted or set as an element.
        const auto* w = find(e.handle);
        if (!w) return {ax_error::invalidUIElement, std::nullopt};
        if (attribute == "AXPosition") return {0, AttributeValue{Point{w->frame.x, w->frame.y}}};
        if (attribute == "AXSize") return {0, AttributeValue{Size{w->frame.width, w->frame.height}}};
        if (attribute == "AXMinimized") return {0, AttributeValue{w->minimized}};
        if (attribute == "AXFullScreen") return {0, AttributeValue{w->fullScreen}};
        if (attribute == "AXRole") return {0, AttributeValue{std::string("AXWindow")}};
        if (attribute == "AXTitle") {
            if (!w->title) return {ax_error::noValue, std::nullopt};
            return {0, AttributeValue{*w->title}};
        }
        if (attribute == "AXChildren") return {0, AttributeValue{toElements(w->children)}};
        if (attribute == "AXCloseButton") {
            if (!w->hasCloseButton) return {ax_error::noValue, std::nullopt};
            // The button exists only as this handle; `act` takes the window id back out of it.
            return {0, AttributeValue{AccessibleElement{w->id | kCloseButtonBit}}};
        }
        if (attribute == "AXMinimizeButton") {
            if (!w->hasMinimizeButton) return {ax_error::noValue, std::nullopt};
            return {0, AttributeValue{AccessibleElement{w->id | kMinimizeButtonBit}}};
        }
        return {ax_error::attributeUnsupported, std::nullopt};
    }

    int setAttribute(AccessibleElement e, std::string_view attribute, const AttributeValue& value) override {
        WriteHook hook;
        // `write` fills in `hook` while it holds the lock and releases the lock on return, so the
        // hook below may write again.
        const int error = write(e, attribute, value, hook);
        // A window that ignores writes still answers success, so the hook runs for it as well.
        if (error == ax_error::success && hook) hook(e, attribute, value);
        return error;
    }
    std::optional<bool> isAttributeSettable(AccessibleElement e, std::string_view attribute) override {
        std::lock_guard lock(mutex_);
        const auto* w = find(e.handle);
        // No answer for anything that is not a window, as opposed to false for a window that
        // ignores writes or an attribute that cannot be set.
        if (!w) return std::nullopt;
        return !w->ignoresWrites && (attribute == "AXPosition" || attribute == "AXSize" ||
                                     attribute == "AXFullScreen" || attribute == "AXMinimized");
    }
    int performAction(AccessibleElement e, std::string_view action) override {
        ActionHook hook;
        {
            std::lock_guard lock(mutex_);
            hook = actionHook_;
        }
        if (hook) {
            if (const auto answered = hook(e, action)) {
                std::lock_guard lock(mutex_);
                // Recorded after the hook returns, so actions the hook performs itself come
                // earlier in the list. When the hook declines, `act` does the recording, so no
                // action is recorded twice.
                actions_.push_back(std::string(action));
                return *answered;
            }
        }
        return act(e, action);
    }

private:
    static std::vector<AccessibleElement> toElements(const std::vector<uint64_t>& handles) {
        std::vector<AccessibleElement> out;
        out.reserve(handles.size());
        for (const auto h : handles) out.push_back({h});
        return out;
    }
    int write(AccessibleElement e, std::string_view attribute, const AttributeValue& value, WriteHook& hook) {
        std::lock_guard lock(mutex_);
        hook = writeHook_;
        // Attempts are counted, including those that fail below.
        ++writes_[std::string(attribute)];
        auto* w = find(e.handle);
        if (!w) return ax_error::invalidUIElement;
        // Checked before the attribute and the value type, so even an unsupported attribute or a
        // wrong type succeeds on such a window.
        if (w->ignoresWrites) return ax_error::success;
        if (attribute == "AXPosition") {
            // The value must hold exactly the expected type; any other alternative is refused and
            // the window keeps its state.
            const auto* p = std::get_if<Point>(&value);
            if (!p) return ax_error::illegalArgument;
            w->frame.x = p->x;
            w->frame.y = p->y;
            return 0;
        }
        if (attribute == "AXSize") {
            const auto* s = std::get_if<Size>(&value);
            if (!s) return ax_error::illegalArgument;
            // Each side is raised on its own: with a minimum of 400 by 300, a write of 200 by 500
            // gives 400 by 500. Without a minimum the floor is 0, so negative sizes become 0.
            w->frame.width = std::max(s->width, w->minimumSize ? w->minimumSize->width : 0.0);
            w->frame.height = std::max(s->height, w->minimumSize ? w->minimumSize->height : 0.0);
            return 0;
        }
        if (attribute == "AXFullScreen" || attribute == "AXMinimized") {
            const auto* b = std::get_if<bool>(&value);
            if (!b) return ax_error::illegalArgument;
            (attribute == "AXFullScreen" ? w->fullScreen : w->minimized) = *b;
            return 0;
        }
        return ax_error::attributeUnsupported;
    }
    int act(AccessibleElement e, std::string_view action) {
        std::lock_guard lock(mutex_);
        // Recorded before any check, so a test also sees attempts on windows that are gone.
        actions_.push_back(std::string(action));
        const bool close = (e.handle & kCloseButtonBit) != 0;
        const bool minimize = (e.handle & kMinimizeButtonBit) != 0;
        const uint64_t id = e.handle & ~(kCloseButtonBit | kMinimizeButtonBit);
        auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.id == id; });
        if (it == windows_.end()) return ax_error::invalidUIElement;
        // Raising works on the window itself only; the same action on a button's handle is
        // unsupported.
        if (action == "AXRaise" && !close && !minimize) {
            // The copy is needed because the erase destroys the element and invalidates `it`.
            Window w = *it;
            windows_.erase(it);
            windows_.insert(windows_.begin(), w);
            return 0;
        }
        if (action == "AXPress" && (close || minimize)) {
            // Comes before the effect, so a failing press leaves the window open and not
            // minimized.
            if (it->pressError != 0) return it->pressError;
            if (close) {
                windows_.erase(it);
            } else {
                // The window keeps its place in the stacking order but drops out of
                // `onScreenWindows` and `elementAtPoint`.
                it->minimized = true;
            }
            return 0;
        }
        return ax_error::actionUnsupported;
    }

    // Call with `mutex_` held. The pointer is good only until `apps_` changes, so it must not
    // outlive the lock.
    App* app(int pid) {
        for (auto& a : apps_) {
            if (a.pid == pid) return &a;
        }
        return nullptr;
    }
    // Same rules as `app`: hold `mutex_`, and do not use the pointer after `windows_` has been
    // changed. With duplicate ids the frontmost window wins.
    Window* find(uint64_t id) {
        for (auto& w : windows_) {
            if (w.id == id) return &w;
        }
        return nullptr;
    }
    bool visible(const Window& w) {
        const auto* a = app(w.pid);
        // A window whose pid has no app still counts as visible unless it is minimized.
        return !w.minimized && !(a && a->hidden);
    }
    bool setHidden(int pid, bool hidden) {
        std::lock_guard lock(mutex_);
        auto* a = app(pid);
        if (!a) return false;
        a->hidden = hidden;
        return true;
    }
    std::optional<std::vector<WindowListEntry>> list(bool onScreenOnly) {
        std::lock_guard lock(mutex_);
        std::vector<WindowListEntry> out;
        for (const auto& w : windows_) {
            if (onScreenOnly && !visible(w)) continue;
            const auto* a = app(w.pid);
            // A window without a matching app is listed with an empty owner name.
            out.push_back({w.id, w.pid, a ? a->name : std::string(), w.layer, w.frame, w.alpha});
        }
        return out;
    }

    // Not recursive: a method that holds it must use the private helpers that do not lock, never a
    // public method.
    std::mutex mutex_;
    std::vector<App> apps_;
    std::vector<Window> windows_;  // front to back
    std::vector<int> quitRequests_;
    std::optional<int> frontmost_;
    std::map<std::pair<uint64_t, std::string>, AttributeRead> scripted_;
    std::map<std::string, int> writes_;
    std::vector<std::string> actions_;
    int reads_ = 0;
    std::map<std::string, int> readsOf_;
    std::map<uint64_t, Element> elements_;
    std::map<std::pair<int, std::string>, AttributeValue> appAttributes_;
    ActionHook actionHook_;
    WriteHook writeHook_;
    std::function<void(std::string_view)> readDelay_;
    Rect display_{0, 0, 1440, 900};
    // The default leaves out a 25-point strip at the top: 25 + 875 reaches the display's full
    // height of 900.
    std::optional<Rect> usable_ = Rect{0, 25, 1440, 875};
};

}  // namespace platform
