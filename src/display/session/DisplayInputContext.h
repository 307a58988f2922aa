#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/Geometry.h"

// The display the tablet's input drives and the normalised rectangle of it that the streamed
// picture covers: one process-wide pair, and a per-thread override installed by `withDisplay`
// so that two slots' streams apply input side by side on their own queues.
class DisplayInputContext {
public:
    // The calling thread's context when one is installed, else the process-wide value (the
    // main display until one is set).
    static uint32_t displayID();
    // Writes the process-wide value; an installed thread context is not touched.
    static void setDisplayID(uint32_t id);
    static platform::Rect inputRect();
    static void setInputRect(platform::Rect rect);

    // Runs `body` with this thread's context naming the display and rectangle; nests.
    template <class Body>
    static decltype(auto) withDisplay(uint32_t id, platform::Rect rect, Body&& body) {
        const Scope scope(Context{id, rect});
        return std::forward<Body>(body)();
    }

    // Where the main display's id comes from until a display is set; 0 without one.
    static void setMainDisplayLookup(std::function<uint32_t()> lookup);
    static uint32_t mainDisplayID();

    // Every input operation of the display stream runs under this one lock, whichever
    // connection it came on, so the touchscreen interpreter's time line is never written by
    // two queues at once. Recursive: an operation may call back into the applier.
    static std::recursive_mutex& inputLock();

    // Back to the main display and the unit rectangle (tests).
    static void resetForTesting();

private:
    struct Context {
        uint32_t displayID = 0;
        platform::Rect inputRect;
    };
    class Scope {
    public:
        explicit Scope(Context context);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const Context* previous_;
        Context context_;
    };
    static const Context*& threadContext();
};
