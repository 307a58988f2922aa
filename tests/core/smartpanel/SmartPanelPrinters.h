#pragma once

#include <ostream>

#include "core/smartpanel/ModulePayload.h"
#include "core/smartpanel/SmartAppKey.h"
#include "core/smartpanel/SmartPanelConfirmGate.h"
#include "core/smartpanel/SmartPanelGrid.h"
#include "core/smartpanel/SmartPanelProfile.h"
#include "core/smartpanel/SmartShortcut.h"

// Readable failures: records as their JSON text, profiles and app keys by raw value. Every test file of
// this folder includes this, so each type prints alike everywhere.
inline void PrintTo(const ModulePayload& payload, std::ostream* os) {
    *os << rawValue(payload.kind) << "(\"" << payload.raw << "\")";
}

inline void PrintTo(const SmartShortcut& item, std::ostream* os) {
    *os << item.jsonText().value_or("<unwritable " + item.id + ">");
}

inline void PrintTo(SmartPanelProfile profile, std::ostream* os) { *os << profile.rawValue(); }

inline void PrintTo(SmartAppKey key, std::ostream* os) { *os << key.rawValue(); }

inline void PrintTo(const SmartPanelLayout& layout, std::ostream* os) {
    *os << layout.columns << "x" << layout.rows << " tiles " << layout.tileWidth << "x" << layout.tileHeight
        << (layout.isVertical ? " vertical" : " horizontal");
}

inline void PrintTo(SmartPanelConfirmGate::Decision decision, std::ostream* os) {
    *os << (decision == SmartPanelConfirmGate::Decision::execute ? "execute" : "arm");
}
