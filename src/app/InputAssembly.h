#pragma once

#include <memory>
#include <mutex>

#include "app/AssemblySupport.h"
#include "app/LateBoundApplier.h"
#include "input/gestures/SystemGestureController.h"
#include "input/pointer/MacTouchDrag.h"
#include "input/pointer/PointerController.h"
#include "input/system/KeyboardController.h"
#include "input/system/MacFullScreenGuard.h"
#include "input/system/MacVideoFullScreenMode.h"
#include "input/system/MacWindowGrab.h"
#include "input/system/SystemShortcutController.h"
#include "input/system/SystemVolume.h"
#include "input/system/WindowTiler.h"
#include "platform/Runtime.h"
#include "platform/linux/AsioExecutor.h"
#include "seams/DisplayInputNeighbours.h"
#include "seams/HubServices.h"
#include "seams/SessionNeighbours.h"

class MacPanelScrollEdge;
class MediaPlaybackService;
class NowPlayingService;

namespace assembly {

// The strip's now-playing report and media keys, made after the input area that reads them; the
// strip's area puts them here. Either is none until then.
class StripMedia {
public:
    void set(std::shared_ptr<NowPlayingService> nowPlaying, std::shared_ptr<MediaPlaybackService> playback) {
        std::lock_guard lock(lock_);
        nowPlaying_ = std::move(nowPlaying);
        playback_ = std::move(playback);
    }
    std::shared_ptr<NowPlayingService> nowPlaying() const {
        std::lock_guard lock(lock_);
        return nowPlaying_;
    }
    std::shared_ptr<MediaPlaybackService> playback() const {
        std::lock_guard lock(lock_);
        return playback_;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<NowPlayingService> nowPlaying_;
    std::shared_ptr<MediaPlaybackService> playback_;
};

// The input area on the X display: the video full-screen mode and the full-screen guard, the
// window grab, the pointer driver, the pinch and system gestures, the keyboard and its display wake, the system actions
// and volume, the touchscreen interpreter with its scroll output and own-panel scrolling, the media gestures and
// router, and the state broadcasts. It fills those hub services and hands the display area what the streamed display's
// sessions and applier meet.
struct InputArea {
    std::shared_ptr<MacWindowGrab> windowGrab;  // none without a display
    // The streamed display's input applier as the grab, the pointer, the interpreter and the
    // video mode reach it; the display area attaches the applier once it exists.
    std::shared_ptr<LateBoundApplier> applier;
    // The video full-screen mode with the full-screen guard; none without a display.
    std::shared_ptr<MacVideoFullScreenMode> video;
    // For the applier: the pointer's scroll path and the touchscreen scroll output.
    std::shared_ptr<DisplayScrollingSeam> scrolling;
    // For the sessions: two-finger scrolls, volume and seek steps.
    std::shared_ptr<MacMediaRouterSeam> media;
    // The touchscreen interpreter, which the sessions and the applier hand one-finger touches.
    std::shared_ptr<MacTouchDrag> touchDrag;
    // The streamed touchscreen's scrolling of the app's own panel; the menu bar's panel joins it.
    std::shared_ptr<MacPanelScrollEdge> panelScroll;
    // The system gesture controller (the clipboard history pastes by its chord); none without a
    // display.
    std::shared_ptr<SystemGestureController> gestures;
    // The full-screen guard (the applier's zoom tap); none without a display.
    std::shared_ptr<MacFullScreenGuard> guard;
    std::shared_ptr<KeyboardController> keyboard;  // none without a display
    // The volume service on the default sink, the system shortcuts (none without a display),
    // the window tiler and the exposé keys (none without a display), for the strip and the
    // shortcuts centre.
    std::shared_ptr<SystemVolumeService> volume;
    std::shared_ptr<SystemShortcutController> systemShortcuts;
    std::shared_ptr<WindowTiler> tiler;
    std::shared_ptr<WindowExposeService> expose;
    // Where the strip's area puts its media services for the video mode and the media gestures.
    std::shared_ptr<StripMedia> stripMedia;
};

// The hub is made after this area; its pieces reach it through `hub` once it runs.
InputArea assembleInput(platform::Runtime& runtime, platform::AsioExecutor& executor, HubServices& services,
                        std::shared_ptr<const LateHub> hub);

}  // namespace assembly
