#pragma once

#include "platform/Executor.h"

// The touchscreen interpreter's input queue: its icon hold fires there, and runs under the input
// lock like every other operation of the streamed display's input, so it never meets a session's
// touch half-way through.
platform::QueuePtr inputLockedQueue(platform::QueuePtr inner);
