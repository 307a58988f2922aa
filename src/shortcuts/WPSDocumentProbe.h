#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/WindowAccessibility.h"
#include "platform/Workspace.h"
#include "seams/DocumentProbeSeam.h"

// Tells WPS's text, sheet and slide windows apart by the focused window's document path, its
// title, then its role text, and keeps the last kind it decided for windows that say nothing.
// Safe from any thread: the sticky kind and the last log text sit behind one mutex, the window
// reads are made without it.
class WPSDocumentProbe final : public WPSDocumentProbeSeam {
public:
    static constexpr const char* kBundlePrefix = "com.kingsoft.";

    struct Environment {
        std::shared_ptr<platform::WindowAccessibility> ax;
        std::shared_ptr<platform::Workspace> workspace;
        // The two texts the role signal joins with "/". On X the window's WM_CLASS instance
        // and class stand in for role and subrole.
        std::string roleAttribute = "AXRole";
        std::string subroleAttribute = "AXSubrole";
    };

    explicit WPSDocumentProbe(Environment environment) : env_(std::move(environment)) {}

    std::optional<WPSDocumentKind> kind(const std::string& bundleID) override;

    static std::optional<WPSDocumentKind> kindFromText(std::string_view text);
    // The first occurrence of each title extension, in table order, that no ASCII letter or
    // digit follows.
    static std::optional<WPSDocumentKind> kindFromExtensionInTitle(std::string_view lowered);
    static const char* rawValue(WPSDocumentKind kind);

    std::optional<WPSDocumentKind> lastResolvedKind() const;

private:
    WPSDocumentKind keepOrFallback(const std::string& reason);
    void writeOnce(const std::string& text);
    std::string read(platform::AccessibleElement element, const std::string& attribute);

    Environment env_;
    mutable std::mutex mutex_;
    std::optional<WPSDocumentKind> lastResolvedKind_;
    std::string lastLogSignature_;
};
