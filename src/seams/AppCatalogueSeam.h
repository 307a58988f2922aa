#pragma once

#include <optional>
#include <string>

#include "platform/ByteBuffer.h"
#include "platform/DesktopEntry.h"

// The two lookups the strip's controller makes in the installed apps (`MacAppLists` answers
// them): an app's desktop entry and its icon.
class AppCatalogueSeam {
public:
    virtual ~AppCatalogueSeam() = default;
    // The entry of an installed app, from the cached scan when it is fresh, else a new one.
    virtual std::optional<InstalledApp> installedApp(const std::string& bundleID) = 0;
    // The app's icon as a 64x64 PNG with alpha, or nothing.
    virtual std::optional<platform::Bytes> iconPNG(const std::string& bundleID) = 0;
};
