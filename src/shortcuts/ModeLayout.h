#pragma once

#include <vector>

#include "platform/Geometry.h"

// Equal cells that fill a frame, row-major from the frame's origin: an app mode's grid.
namespace ModeLayout {

// 1 below two, 2 for two, else the square root rounded up.
int columns(int count);
// Nothing for a count below one or a frame without area.
std::vector<platform::Rect> rects(int count, const platform::Rect& frame, double gap);

}  // namespace ModeLayout
