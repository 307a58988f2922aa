#pragma once

#include <string_view>

// The app shell's switches the hub reads and sets. Each interface is shaped as its owner offers
// it; the hub calls it on the thread its dispatcher runs on (a link's queue) unless a method says
// otherwise, and the owner does its own locking or queue hand-off. The idle stand-ins are in
// HubServices.cpp.

class BootAutoLockSeam {
public:
    virtual ~BootAutoLockSeam() = default;
    // Stores the switch; true when it changed.
    virtual bool setEnabled(bool enabled, std::string_view source) = 0;
};

class AccessibilityPermissionSeam {
public:
    virtual ~AccessibilityPermissionSeam() = default;
    // Asked of the system on each call.
    virtual bool isProcessTrusted() = 0;
};
