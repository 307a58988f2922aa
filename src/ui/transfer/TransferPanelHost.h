#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/pointer/PanelScrollViews.h"
#include "platform/Geometry.h"

class MacTransferWindow;

// What the transfer window's controller needs of the desktop: the one panel, its place, level
// and focus, the pointer and the screens, the key filter and the file dialogs. Coordinates are
// global, origin at the top left of the primary screen, y growing downwards. The Qt host is
// real; tests record. Main thread only.
class TransferPanelHost {
public:
    struct Screen {
        platform::Rect frame;
        platform::Rect visibleFrame;  // without panels and docks
    };
    enum class Level { normal, floating };

    struct KeyPress {
        enum class Key { escape, v, other };
        Key key = Key::other;
        bool control = false;
        bool shift = false;
        bool alt = false;
    };

    struct ShareTarget {
        std::string name;
        std::string entryPath;  // the application's desktop file
    };

    // What the host tells the controller.
    struct Events {
        // A mouse press, key press or wheel turn inside the panel.
        std::function<void()> interacted;
        // The panel stopped being the active window.
        std::function<void()> resignedKey;
        // The user moved or resized the panel (by its header or grip), for keeping its frame.
        std::function<void()> frameChanged;
    };

    virtual ~TransferPanelHost() = default;

    // Builds the panel once with the window's views, `size` large and hidden; false when there
    // is nothing to show it on.
    virtual bool makePanel(MacTransferWindow& window, platform::Size size, Events events) = 0;
    virtual std::optional<platform::Point> pointerLocation() const = 0;
    // The first is the primary screen; empty when none can be read.
    virtual std::vector<Screen> screens() const = 0;

    virtual platform::Rect frame() const = 0;
    virtual void setFrame(platform::Rect frame) = 0;
    virtual bool isVisible() const = 0;
    // On the desktop the user looks at now.
    virtual bool isOnActiveDesktop() const = 0;
    // Shows the panel on the active desktop, in front, and makes it the active window.
    virtual void orderFrontAndMakeKey() = 0;
    virtual void makeKey() = 0;
    virtual bool isKey() const = 0;
    virtual void orderOut() = 0;
    // To the back of its level.
    virtual void orderBack() = 0;
    virtual void setLevel(Level level) = 0;
    virtual Level level() const = 0;
    // The window number the window list reports for the panel; 0 before it exists.
    virtual int64_t windowNumber() const = 0;

    // The filter sees every key press while it is installed and answers whether it consumed it.
    virtual void installKeyFilter(std::function<bool(const KeyPress&)> filter) = 0;
    virtual void removeKeyFilter() = 0;

    // The panel's view tree for the transcript's finger scrolling.
    virtual std::shared_ptr<panel_scroll::Window> scrollWindow() = 0;
    virtual std::shared_ptr<panel_scroll::View> rootView() = 0;

    // --- dialogs, modal on the panel; each answers once, later, on the main thread ---
    // A save dialog with `suggestedName`; the chosen path, none when cancelled. Choosing an
    // existing file has already been confirmed as a replace by the dialog.
    virtual void chooseSaveFile(const std::string& suggestedName,
                                std::function<void(std::optional<std::string>)> done) = 0;
    // A folder chooser with its accept button's label and a message.
    virtual void chooseFolder(const std::string& prompt, const std::string& message,
                              std::function<void(std::optional<std::string>)> done) = 0;
    // A menu of applications at the panel's centre; the chosen one, none when dismissed.
    virtual void chooseShareTarget(const std::vector<ShareTarget>& targets,
                                   std::function<void(std::optional<size_t>)> done) = 0;
};
