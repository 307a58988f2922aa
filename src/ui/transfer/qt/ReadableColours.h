#pragma once

#include <QColor>

#include <cmath>

#include "transfer/TransferPresentation.h"

// The transfer window's colours that carry text, darkened from the shared palette with their hue
// kept so that small text on them reads at 4.5:1 (WCAG): white and the secondary line at the
// palette's 72 % on the sent green, and white on the consent card's accept gradient.

namespace lumaro::qt {

// The palette's outgoing green (7, 193, 96) at 52 %, (4, 100, 50): white 7.3:1, the 72 % line 4.6:1.
inline QColor sentGreen() {
    const auto darker = [](double component) { return static_cast<int>(std::lround(component * 255.0 * 0.52)); };
    return QColor(darker(TransferBubblePalette::outgoingRed), darker(TransferBubblePalette::outgoingGreen),
                  darker(TransferBubblePalette::outgoingBlue));
}

// The accept button's gradient: its teal end (51, 179, 163) at 72 % for white at 4.7:1; the
// blue end already holds 5.2:1.
inline QColor acceptStart() { return QColor(37, 129, 117); }
inline QColor acceptEnd() { return QColor(71, 97, 219); }

}  // namespace lumaro::qt
