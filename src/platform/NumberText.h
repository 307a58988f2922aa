#pragma once

#include <string>

namespace platform {

// `value` with `decimals` digits after the point, as "%.Nf" writes it in the C locale, whatever
// locale the process runs in.
std::string fixedText(double value, int decimals);

}  // namespace platform
