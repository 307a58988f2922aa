#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/protocol/LumaroMessage.h"

// The input services as the hub drives them: pointer, gestures, keyboard, window drag, system
// actions, volume, input sources and haptics. Each interface is shaped as its owner offers it; the
// hub calls it on the thread its dispatcher runs on (a link's queue) unless a method says
// otherwise, and the owner does its own locking or queue hand-off. The idle stand-ins are in
// HubServices.cpp.

// The pointer driver.
class PointerControllerSeam {
public:
    virtual ~PointerControllerSeam() = default;
    // Lets go of every button the tablet holds and ends scrolling and momentum.
    virtual void releaseAll() = 0;
    virtual void runTouchScrollSelfCheck() = 0;
    // A relative move in points, plays out on the driver's own timer.
    virtual void move(float dx, float dy) = 0;
    // 1 the right button, 2 the third, any other number the left one.
    virtual void click(uint8_t button, bool isDown) = 0;
    virtual void doubleClick() = 0;
    virtual void tripleClick() = 0;
    virtual void scroll(float dx, float dy, bool skipAxisLock, std::string_view sourceTag,
                        std::optional<double> arrivalAt, std::optional<double> sampleDt,
                        std::optional<double> batchGap) = 0;
};

// Pinch zoom and the system gestures.
class SystemGestureControllerSeam {
public:
    virtual ~SystemGestureControllerSeam() = default;
    virtual void pinch(float delta, bool momentum) = 0;
    virtual void rotate(bool clockwise) = 0;
    virtual void browserNavigate(bool forward) = 0;
    virtual void lookupDictionary() = 0;
    virtual void missionControl() = 0;
    virtual void appExpose() = 0;
    virtual void switchSpace(bool forward) = 0;
};
// The gestures' idle stand-in (seams/HubServices.cpp), for every owner that may have none.
std::shared_ptr<SystemGestureControllerSeam> idleGestures();

class KeyboardControllerSeam {
public:
    virtual ~KeyboardControllerSeam() = default;
    // Every held key up, repeats stopped, modifiers cleared.
    virtual void releaseAll() = 0;
    // Queues one key transition (a USB HID usage) on the keyboard's own queue.
    virtual void handle(uint16_t hidUsage, bool isKeyDown) = 0;
};

class WindowDragControllerSeam {
public:
    virtual ~WindowDragControllerSeam() = default;
    // Forgets a three-finger window drag; harmless when none is active.
    virtual void end() = 0;
    virtual bool isDragging() const = 0;
    // Grabs the window under the pointer (or the focused one) and raises it.
    virtual void begin() = 0;
    virtual void move(float dx, float dy) = 0;
};

class SystemShortcutControllerSeam {
public:
    virtual ~SystemShortcutControllerSeam() = default;
    // Ends a held volume key and its repeat; harmless when none is held.
    virtual void endVolumeHold() = 0;
    virtual void perform(SystemAction action) = 0;
    // `flags` are the platform's event-flag bits; `label` names the shortcut in its log line.
    virtual void press(uint16_t keyCode, uint64_t flags, std::string_view label) = 0;
    // Queues the start or end of a held volume change.
    virtual void setVolumeHold(bool holding) = 0;
    // Locks the screen at once; logs its own outcome with `reason`.
    virtual void lockScreen(std::string_view reason) = 0;
};

// The volume of the default output device.
class SystemVolumeServiceSeam {
public:
    virtual ~SystemVolumeServiceSeam() = default;
    // The level and mute state in force afterwards; nothing without a software volume.
    virtual std::optional<VolumeState> set(float volume) = 0;
    virtual std::optional<VolumeState> current() = 0;
};

class InputSourceSwitcherSeam {
public:
    virtual ~InputSourceSwitcherSeam() = default;
    // Switches between the enabled Chinese and English keyboard sources.
    virtual void toggleChineseEnglish() = 0;
    virtual InputSourceInfo currentInputSourceInfo() = 0;
};

// Plays the system beep for a haptic the tablet asks for.
class HapticPlayerSeam {
public:
    virtual ~HapticPlayerSeam() = default;
    virtual void play(HapticStyle style) = 0;
};
