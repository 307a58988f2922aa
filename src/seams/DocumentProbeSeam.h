#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the frontmost-app monitor asks of the office-document probe (the shortcuts area's
// `WPSDocumentProbe` reads WPS's window titles).

enum class WPSDocumentKind { writer, sheet, slide };

// Tells which kind of document WPS has in front.
class WPSDocumentProbeSeam {
public:
    virtual ~WPSDocumentProbeSeam() = default;
    // The bundle ID, lower-cased, begins with "com.kingsoft.".
    static bool isWPS(std::string_view bundleID);
    // Nothing for an app that is not WPS (and the last kind is forgotten); for WPS the kind,
    // else the last one resolved, else `writer`.
    virtual std::optional<WPSDocumentKind> kind(const std::string& bundleID) = 0;
};
