/*
 * Answers accessibility queries from tables that a test fills through the setters, with plain
 * numeric handles standing for elements. The query overrides look a handle up with `find` and copy
 * the answer out, so callers hold no pointer into the tables. Links between elements are handles
 * too and are not checked, so a parent or window may name a handle that has no node. Raising and
 * activating change nothing in the tree; they only append to logs. Each public method takes the
 * one mutex, so scripting and querying may happen on different threads.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WindowAccessibility.h"

namespace platform {

// An accessibility tree that a test scripts: elements with their attributes, the rectangles
// that hit-test to them (front first), the running apps; it records raises and activations.
class ScriptedWindowAccessibility final : public WindowAccessibility {
public:
    struct Node {
        std::optional<std::string> role;
        std::optional<std::string> description;
        std::optional<uint64_t> window;
        std::optional<uint64_t> parent;
        // Differs from the -25202 that `pid` gives for a handle with no node, so a test can tell a
        // node without a process from an unknown element.
        PidResult pid{-25204, 0};  // no process until the script names one
        bool chrome = false;
        std::optional<Rect> frame;
        std::map<std::string, uint64_t> attributes;  // element-valued attributes
    };

    // Replaces the whole node: attributes or links set for this handle earlier are gone unless the
    // new node carries them.
    void setNode(uint64_t handle, Node node) {
        std::lock_guard lock(mutex_);
        nodes_[handle] = std::move(node);
    }
    // Points inside `area` hit `handle`; earlier areas are in front.
    void addHitArea(Rect area, uint64_t handle) {
        std::lock_guard lock(mutex_);
        hits_.push_back({area, handle});
    }
    void setApplication(int pid, std::string bundleIdentifier) {
        std::lock_guard lock(mutex_);
        apps_[pid] = std::move(bundleIdentifier);
    }

    // The app's "AXWindows", front first; an app without a list answers none.
    void setApplicationWindows(int pid, std::vector<uint64_t> windows) {
        std::lock_guard lock(mutex_);
        appWindows_[pid] = std::move(windows);
    }

    std::vector<uint64_t> raised() const {
        std::lock_guard lock(mutex_);
        return raised_;
    }
    std::vector<std::pair<int, bool>> activated() const {
        std::lock_guard lock(mutex_);
        return activated_;
    }
    int hitTests() const {
        std::lock_guard lock(mutex_);
        return hitTests_;
    }

    std::optional<AccessibleElement> elementAtPoint(Point p) override {
        std::lock_guard lock(mutex_);
        // Counts each query, including those that hit nothing.
        ++hitTests_;
        for (const auto& [r, handle] : hits_) {
            // The left and top edges belong to the area, the right and bottom ones do not, so
            // adjoining areas never both claim a point. With x 10 and width 100, a point at 10
            // hits and one at 110 misses.
            if (p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height) {
                return AccessibleElement{handle};
            }
        }
        return std::nullopt;
    }
    std::optional<std::string> role(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        // The pointer from `find` leads into `nodes_` and is good only while the lock is held; the
        // returned value is built before the lock is released.
        const auto* n = find(e);
        return n ? n->role : std::nullopt;
    }
    std::optional<std::string> description(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        const auto* n = find(e);
        return n ? n->description : std::nullopt;
    }
    std::optional<AccessibleElement> window(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        const auto* n = find(e);
        // An unknown handle and a node without a window give the same empty answer.
        if (!n || !n->window) return std::nullopt;
        return AccessibleElement{*n->window};
    }
    std::optional<AccessibleElement> parent(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        const auto* n = find(e);
        if (!n || !n->parent) return std::nullopt;
        return AccessibleElement{*n->parent};
    }
    PidResult pid(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        const auto* n = find(e);
        return n ? n->pid : PidResult{-25202, 0};
    }
    bool isDesktopChrome(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        const auto* n = find(e);
        return n && n->chrome;
    }
    bool raise(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        // Logged without looking the handle up, so raising an element that has no node also
        // succeeds and shows in `raised()`.
        raised_.push_back(e.handle);
        return true;
    }
    std::optional<AccessibleApplication> applicationForPid(int pid) override {
        std::lock_guard lock(mutex_);
        const auto it = apps_.find(pid);
        if (it == apps_.end()) return std::nullopt;
        return AccessibleApplication{pid, it->second};
    }
    bool activate(const AccessibleApplication& app, bool allWindows) override {
        std::lock_guard lock(mutex_);
        activated_.emplace_back(app.pid, allWindows);
        return true;
    }

    std::optional<std::vector<AccessibleElement>> applicationWindows(int pid) override {
        std::lock_guard lock(mutex_);
        const auto it = appWindows_.find(pid);
        // No list at all answers nullopt, while a list scripted as empty answers an empty vector;
        // callers can tell the two apart.
        if (it == appWindows_.end()) return std::nullopt;
        std::vector<AccessibleElement> out;
        for (uint64_t handle : it->second) out.push_back({handle});
        return out;
    }
    std::optional<AccessibleElement> elementAttribute(AccessibleElement e, const std::string& attribute) override {
        std::lock_guard lock(mutex_);
        const auto* n = find(e);
        if (!n) return std::nullopt;
        const auto it = n->attributes.find(attribute);
        if (it == n->attributes.end()) return std::nullopt;
        return AccessibleElement{it->second};
    }
    std::optional<Rect> frame(AccessibleElement e) override {
        std::lock_guard lock(mutex_);
        const auto* n = find(e);
        return n ? n->frame : std::nullopt;
    }

private:
    // The caller must hold `mutex_`. Gives null for a handle that was never set.
    const Node* find(AccessibleElement e) const {
        const auto it = nodes_.find(e.handle);
        return it == nodes_.end() ? nullptr : &it->second;
    }

    mutable std::mutex mutex_;
    std::map<uint64_t, Node> nodes_;
    // Kept in the order added, which is the front-to-back order `elementAtPoint` searches.
    std::vector<std::pair<Rect, uint64_t>> hits_;
    std::map<int, std::string> apps_;
    std::map<int, std::vector<uint64_t>> appWindows_;
    std::vector<uint64_t> raised_;
    std::vector<std::pair<int, bool>> activated_;
    int hitTests_ = 0;
};

}  // namespace platform
