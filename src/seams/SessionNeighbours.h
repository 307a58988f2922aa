#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/Geometry.h"
#include "seams/StreamedInputSeams.h"

// What the display session hands on to its neighbours in other areas besides the input applier
// and the video full-screen mode (seams/StreamedInputSeams.h): the touchscreen interpreter and
// the media router. The app wires the real ones; each has an idle stand-in below for a session
// built without them, and tests record the calls.

// The touchscreen interpreter of the streamed display; points are normalised.
class MacTouchDragSeam {
public:
    virtual ~MacTouchDragSeam() = default;
    virtual void begin(float nx, float ny) = 0;
    virtual void hold(float nx, float ny) = 0;
    virtual void touchDown(float nx, float ny) = 0;
    virtual void touchUp(float nx, float ny) = 0;
    virtual void touchLock(float nx, float ny) = 0;
    virtual void doubleClick(float nx, float ny) = 0;
    virtual void tripleClick(float nx, float ny) = 0;
    virtual void nudgePointer(float nx, float ny) = 0;
    // `arrivalAt` media time; `sampleDt` and `batchGap` seconds.
    virtual void move(float nx, float ny, std::optional<double> arrivalAt, std::optional<double> sampleDt,
                      std::optional<double> batchGap) = 0;
    virtual void end() = 0;
    virtual void cancel() = 0;
    // A scroll frame within the last 0.12 s.
    virtual bool isScrollingNow() const { return false; }
    // The no-click window after a marquee or hot-zone gesture is open; reading it once it has
    // passed closes it.
    virtual bool shouldSwallowClick() { return false; }
};

// Two-finger scrolls of the display channel, and the media gestures.
class MacMediaRouterSeam {
public:
    virtual ~MacMediaRouterSeam() = default;
    virtual void scroll(float dx, float dy) = 0;
    virtual void volume(int step) = 0;
    virtual void seek(int step) = 0;
    // Whether the front app plays media, where a scroll need not change the picture.
    virtual bool isMediaContextLenient() const { return false; }
};

class IdleTouchDrag final : public MacTouchDragSeam {
public:
    void begin(float, float) override {}
    void hold(float, float) override {}
    void touchDown(float, float) override {}
    void touchUp(float, float) override {}
    void touchLock(float, float) override {}
    void doubleClick(float, float) override {}
    void tripleClick(float, float) override {}
    void nudgePointer(float, float) override {}
    void move(float, float, std::optional<double>, std::optional<double>, std::optional<double>) override {}
    void end() override {}
    void cancel() override {}
};

class IdleMediaRouter final : public MacMediaRouterSeam {
public:
    void scroll(float, float) override {}
    void volume(int) override {}
    void seek(int) override {}
};
