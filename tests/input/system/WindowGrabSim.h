/*
 * Answers accessibility calls for window-grab tests from two sources: child elements and scripted
 * results held here are looked at first, and what they do not settle goes to a simulated window
 * table. A test sets up children and failures, lets the code under test call the accessibility
 * interface, perhaps from another thread, and then reads back the recorded writes, actions and
 * counts. One mutex guards the state kept here, and it is released before the table is called. A
 * second type plays the input applier in the same way, returning what the test stored and
 * recording button events.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "input/system/MacWindowGrab.h"
#include "platform/sim/SimWindowTable.h"

// The simulated window table with what the window grab needs on top: elements inside windows
// (Finder rows, menu-bar titles), scripted write failures and settable answers, each app's
// "AXEnhancedUserInterface", a count of every accessibility request, and a writer that blocks
// on command until the test lets it go.
class GrabAccessibility final : public platform::WindowAccessibility {
public:
    struct Child {
        Child(uint64_t id, platform::Rect area, int pid, std::optional<uint64_t> parent,
              std::optional<std::string> role, std::optional<std::string> subrole = {},
              std::optional<std::string> url = {}, std::optional<std::string> title = {},
              int pressError = platform::ax_error::success)
            : id(id),
              area(area),
              pid(pid),
              parent(parent),
              role(std::move(role)),
              subrole(std::move(subrole)),
              url(std::move(url)),
              title(std::move(title)),
              pressError(pressError) {}
        // Shares one number space with the table's handles. The child list is searched first, so
        // an id equal to a window's handle hides that window from calls such as role, parent and
        // pid.
        uint64_t id = 0;
        platform::Rect area;  // hit-tests to the child, in front of every window
        int pid = 0;
        // Handle of the next element up, either another child or a window in the table. Empty ends
        // a walk up the tree at this child.
        std::optional<uint64_t> parent;
        std::optional<std::string> role;
        std::optional<std::string> subrole;
        std::optional<std::string> url;
        std::optional<std::string> title;
        // Answer to "AXPress"; other actions on a child give actionUnsupported whatever is set
        // here.
        int pressError = platform::ax_error::success;
    };
    // One setAttribute call as it arrived, stored before its outcome is known, so failed and
    // blocked writes are in the list too.
    struct Write {
        uint64_t element = 0;
        std::string attribute;
        platform::AttributeValue value;
    };

    // The table is held by reference and has to outlive this object.
    explicit GrabAccessibility(platform::SimWindowTable& table) : table_(table) {}

    // --- set-up ---
    void addChild(Child child) {
        std::lock_guard lock(mutex_);
        // Goes to the front, and the hit test takes the first match, so the newest child wins
        // where areas overlap: after adding A and then B the list is B, A, and a point in both
        // gives B.
        children_.insert(children_.begin(), child);
    }
    // The next writes of the attribute answer these codes, one each.
    void failWrites(const std::string& attribute, std::vector<int> errors) {
        std::lock_guard lock(mutex_);
        auto& queue = failures_[attribute];
        // Appends, so repeated calls add up: {a} followed by {b} answers a and then b.
        queue.insert(queue.end(), errors.begin(), errors.end());
    }
    // None: the query itself fails.
    void setSettable(uint64_t window, std::optional<bool> settable) {
        std::lock_guard lock(mutex_);
        // Three cases follow from this map: no entry passes the question to the table, an entry
        // without a value makes the query fail, and true or false is the answer itself.
        settable_[window] = settable;
    }
    // Until this or a write stores a value for the pid, reading the attribute gives
    // attributeUnsupported, which is not the same as false.
    void setEnhancedUI(int pid, bool on) {
        std::lock_guard lock(mutex_);
        enhancedUI_[pid] = on;
    }
    // The next write blocks until `releaseWrites`.
    void blockNextWrite() {
        std::lock_guard lock(mutex_);
        blockNext_ = true;
    }
    bool waitUntilBlocked() {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so a write that blocked earlier still counts.
        // False means ten seconds passed without a blocked write.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return blocked_; });
    }
    void releaseWrites() {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the writer cannot miss it between testing its predicate and
        // going to sleep. Releasing before the write arrives lets that write pass without waiting.
        released_ = true;
        changed_.notify_all();
    }

    // --- inspection ---
    int requests() {
        // Calls handed straight to the table, such as raise and description, do not add to this
        // count, and neither does setMessagingTimeout.
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int hitTests() {
        std::lock_guard lock(mutex_);
        return hitTests_;
    }
    // Returns a copy taken under the lock, so a test can look through it while another thread goes
    // on writing.
    std::vector<Write> writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::vector<Write> writesOf(const std::string& attribute) {
        std::lock_guard lock(mutex_);
        std::vector<Write> out;
        for (const auto& w : writes_) {
            if (w.attribute == attribute) out.push_back(w);
        }
        return out;
    }
    std::optional<bool> enhancedUI(int pid) {
        std::lock_guard lock(mutex_);
        const auto it = enhancedUI_.find(pid);
        // No value tells a pid that was never set or written apart from one whose flag is false.
        if (it == enhancedUI_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> actions() {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    std::vector<std::pair<uint64_t, double>> timeouts() {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }

    // --- WindowAccessibility ---
    std::optional<platform::AccessibleElement> elementAtPoint(platform::Point p) override {
        {
            // The inner block ends the lock before the table is called, so a slow table call does
            // not hold up the test's own queries.
            std::lock_guard lock(mutex_);
            ++requests_;
            ++hitTests_;
            for (const auto& c : children_) {
                // The area includes its left and top edges and leaves out its right and bottom
                // ones: with x 100 and width 50, 100 hits and 150 misses.
                if (p.x >= c.area.x && p.x < c.area.x + c.area.width && p.y >= c.area.y &&
                    p.y < c.area.y + c.area.height) {
                    return platform::AccessibleElement{c.id};
                }
            }
        }
        return table_.elementAtPoint(p);
    }
    std::optional<std::string> role(platform::AccessibleElement e) override {
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            if (const auto* c = child(e)) return c->role;
        }
        return table_.role(e);
    }
    std::optional<std::string> description(platform::AccessibleElement e) override { return table_.description(e); }
    std::optional<platform::AccessibleElement> window(platform::AccessibleElement e) override {
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            // A child does not name its window. Code under test that needs the window has to find
            // it another way, such as climbing through parent.
            if (child(e)) return std::nullopt;
        }
        return table_.window(e);
    }
    std::optional<platform::AccessibleElement> parent(platform::AccessibleElement e) override {
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            if (const auto* c = child(e)) {
                // The search stops here for a child without a parent; its id is not passed to the
                // table, which does not hold it.
                if (!c->parent) return std::nullopt;
                return platform::AccessibleElement{*c->parent};
            }
        }
        return table_.parent(e);
    }
    PidResult pid(platform::AccessibleElement e) override {
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            if (const auto* c = child(e)) return {0, c->pid};
        }
        return table_.pid(e);
    }
    bool isDesktopChrome(platform::AccessibleElement e) override { return table_.isDesktopChrome(e); }
    bool raise(platform::AccessibleElement e) override { return table_.raise(e); }
    std::optional<platform::AccessibleApplication> applicationForPid(int pid) override {
        return table_.applicationForPid(pid);
    }
    bool activate(const platform::AccessibleApplication& app, bool all) override { return table_.activate(app, all); }
    platform::AccessibleElement applicationElement(int pid) override { return table_.applicationElement(pid); }
    platform::AccessibleElement systemWideElement() override { return table_.systemWideElement(); }

    platform::AttributeRead copyAttribute(platform::AccessibleElement e, std::string_view attribute) override {
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            if (const auto* c = child(e)) {
                // A known text attribute that is empty gives noValue, while a name not handled
                // below gives attributeUnsupported. A child without a url therefore answers
                // noValue for "AXURL" but attributeUnsupported for "AXMinimized".
                const auto text = [](const std::optional<std::string>& v) -> platform::AttributeRead {
                    if (!v) return {platform::ax_error::noValue, std::nullopt};
                    return {0, platform::AttributeValue{*v}};
                };
                if (attribute == "AXRole") return text(c->role);
                if (attribute == "AXSubrole") return text(c->subrole);
                if (attribute == "AXURL") return text(c->url);
                if (attribute == "AXTitle") return text(c->title);
                // Position and size come from the same area the hit test uses, so the two cannot
                // disagree.
                if (attribute == "AXPosition")
                    return {0, platform::AttributeValue{platform::Point{c->area.x, c->area.y}}};
                if (attribute == "AXSize") {
                    return {0, platform::AttributeValue{platform::Size{c->area.width, c->area.height}}};
                }
                return {platform::ax_error::attributeUnsupported, std::nullopt};
            }
            // An application handle is read as kAppBit combined with the pid. Clearing the bit
            // gives the map key, so kAppBit | 42 looks up pid 42.
            if (attribute == "AXEnhancedUserInterface" && (e.handle & platform::SimWindowTable::kAppBit)) {
                const auto it = enhancedUI_.find(static_cast<int>(e.handle & ~platform::SimWindowTable::kAppBit));
                if (it == enhancedUI_.end()) return {platform::ax_error::attributeUnsupported, std::nullopt};
                return {0, platform::AttributeValue{it->second}};
            }
        }
        return table_.copyAttribute(e, attribute);
    }

    int setAttribute(platform::AccessibleElement e, std::string_view attribute,
                     const platform::AttributeValue& value) override {
        // Carries a scripted code out of the locked block, so the mutex is free by the time the
        // table is called.
        std::optional<int> failure;
        {
            // A unique_lock is needed because the wait below gives up the mutex while it sleeps;
            // otherwise releaseWrites could never get in to end it.
            std::unique_lock lock(mutex_);
            ++requests_;
            // Recorded before the block and the scripted failure, so a test can see a write that
            // is still held up or was refused.
            writes_.push_back({e.handle, std::string(attribute), value});
            if (blockNext_) {
                // Cleared before waiting, so other writes that arrive in the meantime are not held
                // as well.
                blockNext_ = false;
                blocked_ = true;
                // Wakes waitUntilBlocked, which sleeps on the same condition variable as the
                // writer.
                changed_.notify_all();
                changed_.wait(lock, [&] { return released_; });
            }
            // Handled ahead of the failure queue, so codes given to failWrites for this attribute
            // do not affect writes to application elements.
            if (attribute == "AXEnhancedUserInterface" && (e.handle & platform::SimWindowTable::kAppBit)) {
                const auto* on = std::get_if<bool>(&value);
                // A value of another type is refused and the stored flag stays as it was, though
                // the attempt is already in the list.
                if (!on) return platform::ax_error::illegalArgument;
                enhancedUI_[static_cast<int>(e.handle & ~platform::SimWindowTable::kAppBit)] = *on;
                return 0;
            }
            auto& queue = failures_[std::string(attribute)];
            // One code is used up per write: with a and b queued, the first write returns a, the
            // second b, and the third reaches the table.
            if (!queue.empty()) {
                failure = queue.front();
                queue.erase(queue.begin());
            }
        }
        // Tests whether a code was queued, not its value. A queued success code is returned as
        // well, and the table's window stays unchanged.
        if (failure) return *failure;
        return table_.setAttribute(e, attribute, value);
    }
    std::optional<bool> isAttributeSettable(platform::AccessibleElement e, std::string_view attribute) override {
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            // Looked up by element alone, so one stored answer covers all attributes of that
            // window.
            const auto it = settable_.find(e.handle);
            if (it != settable_.end()) return it->second;
        }
        return table_.isAttributeSettable(e, attribute);
    }
    int performAction(platform::AccessibleElement e, std::string_view action) override {
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            // Noted before the result is known, so refused actions are listed too.
            actions_.push_back(std::string(action));
            if (const auto* c = child(e))
                return action == "AXPress" ? c->pressError : platform::ax_error::actionUnsupported;
        }
        return table_.performAction(e, action);
    }
    void setMessagingTimeout(platform::AccessibleElement e, double seconds) override {
        std::lock_guard lock(mutex_);
        // Kept for inspection only: the table is not told, and no call here becomes slower or
        // fails because of it.
        timeouts_.emplace_back(e.handle, seconds);
    }

private:
    // The caller must hold mutex_ and stop using the pointer before letting go, because addChild
    // moves the elements. Null means the handle belongs to the table.
    const Child* child(platform::AccessibleElement e) const {
        for (const auto& c : children_) {
            if (c.id == e.handle) return &c;
        }
        return nullptr;
    }

    platform::SimWindowTable& table_;
    // Guards the fields below. The table is outside it and is called without this lock.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Child> children_;
    std::map<std::string, std::vector<int>> failures_;
    std::map<uint64_t, std::optional<bool>> settable_;
    std::map<int, bool> enhancedUI_;
    std::vector<Write> writes_;
    std::vector<std::string> actions_;
    std::vector<std::pair<uint64_t, double>> timeouts_;
    int requests_ = 0;
    int hitTests_ = 0;
    bool blockNext_ = false;
    bool blocked_ = false;
    bool released_ = false;
};

// The streamed display's applier as the grab sees it: a display, the menu bar's state, the
// buttons it was asked to press and the clickable window the test names.
class RecordingGrabApplier final : public IdleInputApplier {
public:
    platform::Rect displayBounds() const override {
        std::lock_guard lock(mutex_);
        return display;
    }
    bool menuBarIsHidden() override {
        std::lock_guard lock(mutex_);
        return menuBarHidden;
    }
    // The third argument is dropped; the number and the direction are kept, in order of arrival.
    void button(uint8_t number, bool down, bool) override {
        std::lock_guard lock(mutex_);
        buttons.emplace_back(number, down);
    }
    // Ignores the point, so the same answer comes back for every position until the test changes
    // it.
    std::optional<ClickableWindowHit> clickableWindow(platform::Point) override {
        std::lock_guard lock(mutex_);
        return clickable;
    }
    std::optional<platform::Point> cursorLocation() override {
        std::lock_guard lock(mutex_);
        return cursor;
    }
    std::vector<std::pair<uint8_t, bool>> pressed() {
        std::lock_guard lock(mutex_);
        return buttons;
    }

    // Mutable because displayBounds is const and still has to lock. The fields are public, so a
    // test that changes one while another thread uses the applier should hold this mutex.
    mutable std::mutex mutex_;
    platform::Rect display{0, 0, 1440, 900};
    bool menuBarHidden = false;
    std::optional<ClickableWindowHit> clickable;
    std::optional<platform::Point> cursor;
    std::vector<std::pair<uint8_t, bool>> buttons;
};
