/*
 * Stands in for the desktop with plain fields that setters fill and the interface methods read
 * back. One mutex guards all of that state, and getters return copies, so a caller keeps a
 * snapshot that later changes do not touch. Activation is the one path that calls out: it stores
 * the new frontmost pid, copies the handler and runs it without the lock. Activation requests,
 * icon sides and unhide calls are also recorded for a test to check.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/Workspace.h"

namespace platform {

// Running applications and a window list that a test sets.
class SimWorkspace final : public Workspace, public WindowList {
public:
    std::vector<RunningApplication> runningApplications() override {
        std::lock_guard lock(mutex_);
        return apps_;
    }
    std::optional<RunningApplication> frontmostApplication() override {
        std::lock_guard lock(mutex_);
        // The pid is looked up in the list at each call, so the answer is empty when no pid is set
        // or when no listed app has it.
        for (const auto& app : apps_) {
            if (frontmostPID_ && app.pid == *frontmostPID_) return app;
        }
        return std::nullopt;
    }
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    Rect mainDisplayBounds() override {
        std::lock_guard lock(mutex_);
        return display_;
    }

    // There is one handler slot, so a second call replaces the first handler. The function given
    // to Subscription captures `this`, so the workspace must still exist when it runs.
    Subscription observeActivation(std::function<void(std::optional<RunningApplication>)> handler) override {
        std::lock_guard lock(mutex_);
        activation_ = std::move(handler);
        return Subscription([this] {
            std::lock_guard lock(mutex_);
            activation_ = nullptr;
        });
    }
    // Makes `pid` the frontmost app and reports it to the observer, as an activation does.
    void activate(std::optional<int> pid) {
        setFrontmost(pid);
        std::function<void(std::optional<RunningApplication>)> handler;
        {
            std::lock_guard lock(mutex_);
            // Copied out because the mutex is not recursive: frontmostApplication below locks it,
            // and so does a handler that calls back into this class.
            handler = activation_;
        }
        if (handler) handler(frontmostApplication());
    }

    // A request to activate: granted for a listed app, which then becomes the frontmost one.
    bool activateApplication(int pid) override {
        {
            std::lock_guard lock(mutex_);
            // Recorded before the check, so refused requests show up in activationRequests too.
            activationRequests_.push_back(pid);
            bool listed = false;
            for (const auto& app : apps_) listed = listed || app.pid == pid;
            if (!listed) return false;
        }
        // Runs after the block above has released the lock, which activate takes again.
        activate(pid);
        return true;
    }
    std::vector<int> activationRequests() {
        std::lock_guard lock(mutex_);
        return activationRequests_;
    }
    // The icon the windows of `pid` carry; the side asked for is kept in `iconSidesAsked`.
    void setWindowIcon(int pid, WindowIcon icon) {
        std::lock_guard lock(mutex_);
        icons_[pid] = std::move(icon);
    }
    std::optional<WindowIcon> windowIcon(const RunningApplication& app, int side) override {
        std::lock_guard lock(mutex_);
        // Recorded even when the pid has no icon; the side does not affect which icon comes back.
        iconSidesAsked_.push_back(side);
        const auto it = icons_.find(app.pid);
        if (it == icons_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<int> iconSidesAsked() {
        std::lock_guard lock(mutex_);
        return iconSidesAsked_;
    }
    bool isHidden(const RunningApplication& app) override {
        std::lock_guard lock(mutex_);
        return hidden_.contains(app.pid);
    }
    bool hide(const RunningApplication& app) override {
        std::lock_guard lock(mutex_);
        hidden_.insert(app.pid);
        return true;
    }
    bool unhide(const RunningApplication& app) override {
        std::lock_guard lock(mutex_);
        hidden_.erase(app.pid);
        // Counts calls, not changes: unhiding an app that was not hidden still adds one.
        ++unhideCount_;
        return true;
    }
    int unhideCount() {
        std::lock_guard lock(mutex_);
        return unhideCount_;
    }

    void setApplications(std::vector<RunningApplication> apps) {
        std::lock_guard lock(mutex_);
        apps_ = std::move(apps);
    }
    void setFrontmost(std::optional<int> pid) {
        std::lock_guard lock(mutex_);
        frontmostPID_ = pid;
    }
    // Nothing: the list cannot be read.
    void setWindows(std::optional<std::vector<WindowListEntry>> windows) {
        std::lock_guard lock(mutex_);
        windows_ = std::move(windows);
    }
    void setMainDisplayBounds(Rect bounds) {
        std::lock_guard lock(mutex_);
        display_ = bounds;
    }

private:
    std::map<int, WindowIcon> icons_;
    std::vector<int> iconSidesAsked_;
    std::mutex mutex_;
    std::vector<RunningApplication> apps_;
    std::optional<int> frontmostPID_;
    std::vector<int> activationRequests_;
    std::set<int> hidden_;
    int unhideCount_ = 0;
    std::function<void(std::optional<RunningApplication>)> activation_;
    // Starts as a readable but empty list, which differs from nullopt.
    std::optional<std::vector<WindowListEntry>> windows_ = std::vector<WindowListEntry>{};
    Rect display_{0, 0, 1440, 900};
};

}  // namespace platform
