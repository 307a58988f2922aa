#pragma once

#include <string>

// What the menu-bar panel shows until its own views land: this Mac's name, the link state and
// the Mac's fingerprint, in the current language.
struct PanelPlaceholderModel {
    std::string title;
    std::string stateLine;
    std::string fingerprintLine;

    static PanelPlaceholderModel make(const std::string& macName, const std::string& stateLine,
                                      const std::string& fingerprint);
    bool operator==(const PanelPlaceholderModel&) const = default;
};
