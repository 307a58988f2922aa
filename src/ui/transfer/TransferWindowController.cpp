/*
 * Owns the transfer window's life on screen: it builds the panel once, places it by the pointer,
 * shows and hides it, and keeps its frame in the settings. The content window gets callbacks into
 * this controller for moving, resizing, saving and sharing, and the host reports key and frame
 * events back to it. show() builds on first use, and most calls that touch the panel do nothing
 * until that has worked. Saving and sharing ask the host for a destination and finish in its
 * answer, which may come after the controller has gone, so those callbacks hold it weakly. Their
 * results reach the user as notes in the store.
 */
#include "ui/transfer/TransferWindowController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"
#include "platform/Files.h"
#include "platform/LocalTime.h"
#include "transfer/store/MacTransferStore.h"

namespace {

namespace files = platform::files;
using platform::Point;
using platform::Rect;
using platform::Size;

constexpr const char* kFileGone = LMShown("本地找不到这个文件了（被删掉或搬走了）");
constexpr const char* kNothingToShare = LMShown("这些内容没有可分享的本地文件");
constexpr const char* kNoApplication = LMShown("没有应用能接收这些文件");

// A path without a slash is returned whole; one that ends in a slash gives an empty name.
std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A failure that left no error number is told as an input/output error, since strerror(0) would
// describe success.
std::string errorText(int error) { return std::strerror(error != 0 ? error : EIO); }

// Copies the whole of `source` into `fd`.
bool copyInto(const std::string& source, int fd) {
    // Close-on-exec keeps the descriptor from leaking into an application started meanwhile.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        // read() may return fewer bytes than asked, so the loop runs until it returns 0, the end
        // of the file. A read interrupted by a signal (EINTR) is tried again and is no failure.
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (!files::writeAll(fd, std::string_view(buffer, static_cast<size_t>(n)))) {
            ok = false;
            break;
        }
    }
    // close() may overwrite errno, and the callers build their message from it.
    const int saved = errno;
    ::close(in);
    errno = saved;
    return ok;
}

// What one save writes: a file's contents from another file or from bytes in memory.
struct Contents {
    // When set, it wins and bytes is not looked at. A file is copied in chunks and never held
    // whole in memory.
    std::optional<std::string> fromFile;
    std::string bytes;
    bool write(int fd) const { return fromFile ? copyInto(*fromFile, fd) : files::writeAll(fd, bytes); }
};

// Writes through a hidden file beside `destination` renamed over it: the user confirmed the
// replace in the save dialog, and a reader never sees half a file.
std::optional<std::string> writeReplacing(const std::string& destination, const Contents& contents) {
    // Cleared first, so that a failure that sets no error number is not explained by an older,
    // unrelated one.
    errno = 0;
    if (files::atomicWriteWith(destination, [&](int fd) { return contents.write(fd); })) return std::nullopt;
    return errorText(errno);
}

// Writes through a hidden file that only takes the name while nothing holds it.
std::optional<std::string> writeNoReplace(const std::string& destination, const Contents& contents) {
    // Hidden, and within the name limit however long the destination's name is.
    const std::string last = lastComponent(destination);
    // The dot counts as the start of an extension only with something on both sides: ".profile"
    // and "notes." have none.
    const auto dot = last.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < last.size();
    std::string stem = ".";
    stem.append(hasExtension ? last.substr(0, dot) : last);
    std::string tail = hasExtension ? last.substr(dot) : std::string();
    tail.append(".XXXXXX");
    // "report.pdf" becomes ".report.pdf.XXXXXX" in the same folder, and being there lets the
    // finished file take its name by a move within one file system. The six X must stay last for
    // mkstemp, so they belong to the tail and not to the stem that may be shortened.
    std::string pattern = files::joinPath(files::parentPath(destination), files::fittedName(stem, tail));
    // mkstemp writes the chosen letters over the X, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return errorText(errno);
    const std::string temporary(name.data());
    bool ok = contents.write(fd);
    // Taken at once, before the calls below can change errno.
    int error = ok ? 0 : errno;
    // The bytes are forced to disk before the file gets its real name, so a crash cannot leave
    // that name on missing contents. mkstemp creates the file for its owner only, hence the wider
    // mode set after this.
    if (ok && ::fsync(fd) != 0) ok = false, error = errno;
    ::fchmod(fd, 0644);
    ::close(fd);
    if (ok) {
        // The move itself decides whether the name is free. A check beforehand would leave a gap
        // in which someone else could take it.
        switch (files::moveNoReplace(temporary, destination)) {
            case files::MoveOutcome::moved:
                return std::nullopt;
            case files::MoveOutcome::destinationExists:
                error = EEXIST;
                break;
            case files::MoveOutcome::failed:
                error = errno;
                break;
        }
    }
    // Reached by each failure after the hidden file was made, so none is left in the user's
    // folder.
    files::removeFile(temporary);
    return errorText(error);
}

// What an item saves as; none for a file whose local copy is gone.
std::optional<Contents> contentsOf(const MacTransferItem& item) {
    // Called when the user has answered the dialog, not when it opens, so it tells what exists at
    // that moment. For a picture, the file on disk is preferred to the preview bytes in memory.
    if (const auto* text = std::get_if<MacTransferItem::Text>(&item.body)) return Contents{std::nullopt, text->text};
    if (const auto* image = std::get_if<MacTransferItem::Image>(&item.body)) {
        if (image->url && files::exists(*image->url)) return Contents{*image->url, {}};
        const auto held = image->preview.bytes();
        // Bytes given up to the preview budget are gone with the file.
        if (!held) return image->preview.empty() ? std::optional<Contents>(Contents{}) : std::nullopt;
        return Contents{std::nullopt, std::string(held->begin(), held->end())};
    }
    const auto& file = std::get<MacTransferItem::File>(item.body);
    if (!file.url || !files::exists(*file.url)) return std::nullopt;
    return Contents{*file.url, {}};
}

constexpr lumaro_log::Area kWindowLog{"📮 传输窗："};

}  // namespace

// The controller must be owned by a shared_ptr, because build() and the dialogs take
// weak_from_this().
std::shared_ptr<TransferWindowController> TransferWindowController::make(Environment environment) {
    return std::shared_ptr<TransferWindowController>(new TransferWindowController(std::move(environment)));
}

TransferWindowController::TransferWindowController(Environment environment) : env_(std::move(environment)) {
    scroll_ = MacPanelScrollEdge::make({env_.clock, env_.executor, nullptr, nullptr});
}

TransferWindowController::~TransferWindowController() = default;

// Does its work once. Later calls return true at once, and after a panel could not be made they
// return false without another try. A missing host is not remembered as a failure.
bool TransferWindowController::build() {
    if (built_) return true;
    if (buildFailed_ || !env_.host) return false;
    std::weak_ptr<TransferWindowController> weak = weak_from_this();
    MacTransferWindow::Environment windowEnv{env_.windowState};
    windowEnv.thumbnails = env_.thumbnails;
    windowEnv.executor = env_.executor;
    windowEnv.store = env_.store;
    windowEnv.primaryConnected = env_.primaryConnected;
    windowEnv.lastPeerModel = env_.lastPeerModel;
    windowEnv.secondaryReady = env_.secondaryReady;
    windowEnv.secondaryModel = env_.secondaryModel;
    windowEnv.openInbox = env_.openInbox;
    // These four hold this directly: the window that keeps them is owned by the controller. The
    // callbacks with a weak pointer do nothing once it is gone, and none of them keeps it alive.
    windowEnv.panelOrigin = [this] { return panelOrigin(); };
    windowEnv.movePanel = [this](Point p) { movePanel(p); };
    windowEnv.panelSize = [this] { return panelSize(); };
    windowEnv.resizePanel = [this](Size s) { resizePanel(s); };
    // Kept once a drag ends, and at hide: a write per pointer move would fsync the settings
    // file many times a second.
    windowEnv.frameSettled = [weak] {
        if (auto self = weak.lock()) self->saveFrame();
    };
    windowEnv.clock = env_.clock;
    windowEnv.notifications = env_.notifications;
    windowEnv.saveItems = [weak](const std::vector<MacTransferItem>& items) {
        if (auto self = weak.lock()) self->saveItems(items);
    };
    windowEnv.saveOne = [weak](const MacTransferItem& item) {
        if (auto self = weak.lock()) self->saveOne(item);
    };
    windowEnv.saveMany = [weak](const std::vector<MacTransferItem>& items) {
        if (auto self = weak.lock()) self->saveMany(items);
    };
    windowEnv.share = [weak](const std::vector<MacTransferItem>& items) {
        if (auto self = weak.lock()) self->share(items);
    };
    // The window's own way to close ends in hideNow, the same path as Escape and hide().
    window_ = std::make_unique<MacTransferWindow>(std::move(windowEnv), [weak] {
        if (auto self = weak.lock()) self->hideNow();
    });

    // Only the size is taken from the saved frame, and no side goes below the minimum; show()
    // works out the position anew.
    Size size = defaultSize;
    if (const auto saved = savedFrame())
        size = {std::max(saved->width, minSize.width), std::max(saved->height, minSize.height)};
    TransferPanelHost::Events events;
    events.interacted = [weak] {
        if (auto self = weak.lock()) self->raiseForInteraction();
    };
    events.resignedKey = [weak] {
        auto self = weak.lock();
        // Another window has the keyboard now, so this one stops floating above the rest.
        // raiseForInteraction lifts it again.
        if (self && self->env_.host->level() != TransferPanelHost::Level::normal) {
            self->env_.host->setLevel(TransferPanelHost::Level::normal);
        }
    };
    events.frameChanged = [weak] {
        if (auto self = weak.lock()) self->saveFrame();
    };
    // The panel is given a reference to the content window, so window_ must exist first and must
    // stay until the panel is done with it.
    if (!env_.host->makePanel(*window_, size, std::move(events))) {
        buildFailed_ = true;
        window_.reset();
        lumaro_log::log(kWindowLog, "没有可用的显示，传输窗不打开");
        return false;
    }
    // Set only now: the frame getters and setters answer with defaults, or do nothing, until the
    // host has a panel.
    built_ = true;
    scroll_->attachPanel(env_.host->scrollWindow(), env_.host->rootView());
    return true;
}

// Keeps copies of the window's number and visibility, which isOverTransferWindow reads in place of
// asking the host. To be called after each show and hide, or that test would answer from the old
// state. The number is stored first, so a reader who sees the window as visible also finds its
// number.
void TransferWindowController::publishVisibility() {
    windowNumberCopy_.store(built_ ? env_.host->windowNumber() : 0);
    visibleCopy_.store(built_ && env_.host->isVisible());
}

// Also the way to bring forward a window that is already open: it is placed by the pointer again
// and made key. When no panel can be built, nothing after that happens, and the window state stays
// as it was.
void TransferWindowController::show() {
    if (env_.dismissMenuBarPanel) env_.dismissMenuBarPanel();
    if (!build()) return;
    env_.windowState->set(true);
    env_.store->markSeen();
    auto& host = *env_.host;
    host.setLevel(TransferPanelHost::Level::normal);
    // A window left visible on another desktop is taken off screen first, so that ordering it
    // front below starts from a hidden window.
    if (host.isVisible() && !host.isOnActiveDesktop()) host.orderOut();
    const Size size = panelSize();
    // Without a pointer position or any screen, the panel keeps the frame it has.
    if (const auto pointer = host.pointerLocation()) {
        const auto strip = env_.menuBarStrip ? env_.menuBarStrip() : std::nullopt;
        if (const auto frame = placement(*pointer, size, host.screens(), strip)) host.setFrame(*frame);
    }
    host.orderFrontAndMakeKey();
    publishVisibility();
    // Posted once the window is in front. The transcript listens for it to retry failed pictures,
    // refresh its time labels and scroll to the newest item.
    if (env_.notifications) env_.notifications->post(lmTransferWindowDidShow);
    raiseForInteraction();
    // show() may run while the window is open; removing the old filter first keeps one key press
    // from being handled twice.
    host.removeKeyFilter();
    std::weak_ptr<TransferWindowController> weak = weak_from_this();
    host.installKeyFilter([weak](const TransferPanelHost::KeyPress& key) {
        auto self = weak.lock();
        return self && self->handleKey(key);
    });
    window_->didAppear();
}

void TransferWindowController::hide() { hideNow(); }

// The frame is saved while the window is still up, and only then, so hiding a hidden window does
// not write it again. The visibility copies are renewed after orderOut, as they ask the host for
// the new state.
void TransferWindowController::hideNow() {
    if (!built_) return;
    if (env_.host->isVisible()) saveFrame();
    env_.host->removeKeyFilter();
    env_.host->orderOut();
    env_.windowState->set(false);
    publishVisibility();
    window_->didDisappear();
}

void TransferWindowController::toggle() {
    // A window that is open on another desktop is not in the user's sight, so a toggle shows it
    // here instead of hiding it.
    if (built_ && env_.host->isVisible() && env_.host->isOnActiveDesktop()) {
        hideNow();
    } else {
        show();
    }
}

bool TransferWindowController::isShown() const { return built_ && env_.host->isVisible(); }

// Runs on each interaction, so it asks first and changes the level or the key window only where
// they differ.
void TransferWindowController::raiseForInteraction() {
    if (!isShown()) return;
    auto& host = *env_.host;
    if (host.level() != TransferPanelHost::Level::floating) host.setLevel(TransferPanelHost::Level::floating);
    if (!host.isKey()) host.makeKey();
}

// The level drops before the order changes: a floating window would stay above the normal ones
// even at the back of its own level.
void TransferWindowController::lowerBehind() {
    if (!isShown()) return;
    env_.host->setLevel(TransferPanelHost::Level::normal);
    env_.host->orderBack();
}

// True means the key is used up and goes no further. Keys are left alone while another window has
// the keyboard.
bool TransferWindowController::handleKey(const TransferPanelHost::KeyPress& key) {
    if (!built_ || !env_.host->isKey()) return false;
    if (key.key == TransferPanelHost::KeyPress::Key::escape) {
        // An open reader goes first, as the menu-bar panel's cards do; the next Escape hides.
        if (window_ && window_->closeReader()) return true;
        hideNow();
        return true;
    }
    // Ctrl+V with any other modifiers: files or an image on the clipboard are staged here; a
    // plain text goes on to the focused field.
    if (key.key == TransferPanelHost::KeyPress::Key::v && key.control) return env_.store->pasteFromPasteboard();
    return false;
}

Point TransferWindowController::panelOrigin() const {
    if (!built_) return {0, 0};
    const Rect f = env_.host->frame();
    return {f.x, f.y};
}

void TransferWindowController::movePanel(Point origin) {
    if (!built_) return;
    const Rect f = env_.host->frame();
    env_.host->setFrame({origin.x, origin.y, f.width, f.height});
}

Size TransferWindowController::panelSize() const {
    if (!built_) return defaultSize;
    const Rect f = env_.host->frame();
    return {f.width, f.height};
}

// y grows downwards, so a taller panel must start higher to keep its bottom edge. With y 300 and
// height 500 the bottom is at 800; a height of 600 moves y to 200.
void TransferWindowController::resizePanel(Size size) {
    if (!built_) return;
    const Rect f = env_.host->frame();
    // The limits come before the position is worked out, which must use the height the panel
    // really gets.
    const double width = std::max(size.width, minSize.width);
    const double height = std::max(size.height, minSize.height);
    // The bottom left corner stays where it is on screen.
    env_.host->setFrame({f.x, f.y + f.height - height, width, height});
}

// Centres the panel on the pointer and then pushes it back into the screen's usable area. On a
// usable area of 1920 by 1040 at 0,0, a 400 by 600 panel and a pointer at 1900,20 give x =
// min(1700, 1520) = 1520 and y = max(0, -280) = 0.
std::optional<Rect> TransferWindowController::placement(Point p, Size size,
                                                        const std::vector<TransferPanelHost::Screen>& screens,
                                                        std::optional<Rect> menuBarStrip) {
    if (screens.empty()) return std::nullopt;
    // The first screen serves when the pointer is on none of them.
    const TransferPanelHost::Screen* screen = &screens.front();
    for (const auto& s : screens) {
        const Rect& f = s.frame;
        // The right and bottom edges are left out, so a point on the border of two adjoining
        // screens belongs to one only.
        if (p.x >= f.x && p.x < f.x + f.width && p.y >= f.y && p.y < f.y + f.height) {
            screen = &s;
            break;
        }
    }
    const Rect& v = screen->visibleFrame;
    const double maxX = v.x + v.width;
    const double maxY = v.y + v.height;
    // y grows downwards. A status window in the top half of this screen is a strip across it.
    double top = v.y;
    if (const auto& strip = menuBarStrip) {
        // The strip counts only when it overlaps the usable area and starts in its upper half. One
        // at y 0 with height 32 lowers the top to 32, and the panel in the example above then sits
        // at y 32.
        const bool onScreen = strip->x < maxX && strip->x + strip->width > v.x && strip->y < maxY &&
                              strip->y + strip->height > v.y && strip->y < v.y + v.height / 2;
        if (onScreen) top = std::max(top, strip->y + strip->height);
    }
    // The panel shrinks to fit a small screen but not below the minimum size, so on a very small
    // one it may reach past the edge.
    const double width = std::min(size.width, std::max(minSize.width, v.width));
    const double height = std::min(size.height, std::max(minSize.height, maxY - top));
    // When the panel is wider than the area, maxX - width lies left of v.x; the second max then
    // keeps the left edge in view and lets the right one run over.
    const double x = std::min(std::max(v.x, p.x - width / 2), std::max(v.x, maxX - width));
    // The top edge wins where even the smallest panel is taller than the room.
    const double y = std::max(top, std::min(p.y - height / 2, maxY - height));
    return Rect{x, y, width, height};
}

// Stored as four whole numbers parted by spaces, in the order savedFrame reads them: 10.4, 20.6,
// 400, 600 becomes "10 21 400 600". Rounding also keeps a shift of a fraction of a point from
// counting as a change in most cases.
void TransferWindowController::saveFrame() {
    if (!built_ || !env_.settings) return;
    const Rect f = env_.host->frame();
    std::ostringstream out;
    out << std::lround(f.x) << ' ' << std::lround(f.y) << ' ' << std::lround(f.width) << ' ' << std::lround(f.height);
    // Every write of the settings replaces their file: an unchanged frame writes nothing.
    if (env_.settings->string(frameKey) == out.str()) return;
    env_.settings->setString(frameKey, out.str());
}

// Settings text may be missing or damaged, so anything that does not give four numbers and a
// usable size counts as no saved frame, and build() takes the default size.
std::optional<Rect> TransferWindowController::savedFrame() const {
    if (!env_.settings) return std::nullopt;
    const auto text = env_.settings->string(frameKey);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    Rect f;
    if (!(in >> f.x >> f.y >> f.width >> f.height)) return std::nullopt;
    // Only the size is checked, because build() uses nothing else of the frame.
    if (!std::isfinite(f.width) || !std::isfinite(f.height) || f.width <= 0 || f.height <= 0 || f.width > 20000 ||
        f.height > 20000)
        return std::nullopt;
    return f;
}

// --- touch scrolling ---

bool TransferWindowController::isOverTransferWindow(Point global) {
    // The cheap tests come first; the z-order is asked for only when the window is up.
    if (!visibleCopy_.load() || !env_.zOrderHit) return false;
    const int64_t number = windowNumberCopy_.load();
    if (number == 0) return false;
    // The window must be the topmost of our own at that point and also be this one: another of our
    // windows lying over it makes the answer no.
    const auto hit = env_.zOrderHit(global);
    return hit.kind == OwnWindowZOrderPolicy::Result::Kind::topmostOwn && hit.windowNumber == number;
}

// One touch scroll is begin, then feed for each movement, then end. The scroll edge was given its
// window and root view in build().
void TransferWindowController::beginTranscriptScroll() { scroll_->begin(); }

void TransferWindowController::scrollTranscript(double dy) { scroll_->feed(dy); }

void TransferWindowController::endTranscriptScroll() { scroll_->end(); }

// --- saving and sharing ---

void TransferWindowController::note(const std::string& text) { env_.store->note(text); }

std::string TransferWindowController::fileStamp(double secondsSince1970) {
    // A tablet's time may be anything: held between 1970 and the last year of four digits before
    // it becomes a whole number, which past 2^63 would be undefined.
    constexpr double earliest = 0;
    constexpr double latest = 253402300799.0;  // 9999-12-31 23:59:59 UTC
    // clamp() would hand a value that is not a number straight through, so that case is taken
    // first and becomes 0. A time of -5 also becomes 0, and 1e20 becomes the latest second
    // allowed.
    const double held = std::isnan(secondsSince1970) ? 0 : std::clamp(secondsSince1970, earliest, latest);
    // Dots part the hours, minutes and seconds because some file systems refuse colons in names.
    return platform::localTimeText(std::floor(held), "%Y-%m-%d %H.%M.%S");
}

// A text is named by its time, an item with a local file keeps that file's name, and one without
// gets a stamped name with no extension.
std::string TransferWindowController::suggestedFileName(const MacTransferItem& item) {
    const std::string stamp = fileStamp(item.at);
    if (std::holds_alternative<MacTransferItem::Text>(item.body)) return "Corvix 文字 " + stamp + ".txt";
    if (const auto url = item.fileURL()) return lastComponent(*url);
    return "Corvix " + stamp;
}

// If "a.txt" is taken it tries "a 2.txt", "a 3.txt" and so on up to 999. The answer is only a
// proposal: the name may be taken before the write, or all the tries may be, in which case the
// last one comes back. writeNoReplace then refuses with an error and overwrites nothing.
std::string TransferWindowController::uniqueURL(const std::string& folder, const std::string& name) {
    std::string candidate = files::joinPath(folder, name);
    if (!files::exists(candidate)) return candidate;
    const auto dot = name.find_last_of('.');
    // The number goes before the extension so the file keeps its type. A leading dot starts no
    // extension: ".profile" becomes ".profile 2".
    const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    const std::string base = hasExtension ? name.substr(0, dot) : name;
    const std::string ext = hasExtension ? name.substr(dot + 1) : std::string{};
    for (int n = 2; n <= 999; ++n) {
        // The base gives way to the number when the name is near the limit.
        std::string tail = " ";
        tail.append(std::to_string(n));
        if (!ext.empty()) tail.append(".").append(ext);
        candidate = files::joinPath(folder, files::fittedName(base, tail));
        if (!files::exists(candidate)) return candidate;
    }
    return candidate;
}

// One item gets a save dialog, where the name can be edited; several get a folder dialog, and
// their names are made here.
void TransferWindowController::saveItems(const std::vector<MacTransferItem>& items) {
    if (items.empty()) return;
    if (items.size() == 1) {
        saveOne(items.front());
    } else {
        saveMany(items);
    }
}

void TransferWindowController::saveOne(const MacTransferItem& item) {
    if (!env_.host) return;
    std::weak_ptr<TransferWindowController> weak = weak_from_this();
    // The item is copied into the answer, since the list may change or lose it while the dialog is
    // open.
    env_.host->chooseSaveFile(suggestedFileName(item), [weak, item](std::optional<std::string> destination) {
        auto self = weak.lock();
        // A cancelled dialog or an empty path ends here without a note.
        if (!self || !destination || destination->empty()) return;
        const auto contents = contentsOf(item);
        if (!contents) {
            self->note(kFileGone);
            return;
        }
        // This path replaces an existing file, because the user picked this very name. saveMany
        // picks the names itself and therefore never replaces.
        if (const auto error = writeReplacing(*destination, *contents)) {
            self->note(LMFormat("保存失败：%@", {*error}));
            return;
        }
        self->note(LMFormat("已保存「%@」", {lastComponent(*destination)}));
    });
}

void TransferWindowController::saveMany(const std::vector<MacTransferItem>& items) {
    if (!env_.host) return;
    std::weak_ptr<TransferWindowController> weak = weak_from_this();
    env_.host->chooseFolder(LMText("保存到这里"),
                            LMCount(static_cast<int64_t>(items.size()), LMShown("选择保存 1 条内容的位置"),
                                    LMShown("选择保存 %@ 条内容的位置")),
                            [weak, items](std::optional<std::string> folder) {
                                auto self = weak.lock();
                                if (!self || !folder || folder->empty()) return;
                                int saved = 0;
                                // One item's failure does not stop the others: it leaves its own
                                // note and the loop goes on. An item with nothing to write is
                                // passed over and not counted.
                                for (const auto& item : items) {
                                    const auto contents = contentsOf(item);
                                    if (!contents) continue;
                                    // Worked out just before each write, so items saved earlier in
                                    // this loop count as taken: two files called "a.txt" end up as
                                    // "a.txt" and "a 2.txt".
                                    const auto destination = uniqueURL(*folder, suggestedFileName(item));
                                    if (const auto error = writeNoReplace(destination, *contents)) {
                                        self->note(LMFormat("「%@」保存失败：%@", {item.id, *error}));
                                        continue;
                                    }
                                    ++saved;
                                }
                                // The note counts only what was written: three of five says three,
                                // and none says nothing.
                                if (saved > 0) {
                                    self->note(LMCount(saved, LMShown("已保存 1 条到「%@」"),
                                                       LMShown("已保存 %@ 条到「%@」"), {lastComponent(*folder)}));
                                }
                            });
}

// Passes on paths, so texts are left out, and so is a file or picture without a local copy that
// still exists.
void TransferWindowController::share(const std::vector<MacTransferItem>& items) {
    std::vector<std::string> paths;
    for (const auto& item : items) {
        if (std::holds_alternative<MacTransferItem::Text>(item.body)) continue;
        if (const auto url = item.fileURL(); url && files::exists(*url)) paths.push_back(*url);
    }
    std::vector<ShareTarget> targets;
    // Targets are looked up only when there are paths. The two empty cases stay apart below
    // because they get different notes.
    if (!paths.empty() && env_.shareTargets) targets = env_.shareTargets(paths);
    if (paths.empty()) {
        note(kNothingToShare);
        return;
    }
    if (targets.empty()) {
        // The files are here; no desktop application says it takes their type.
        note(kNoApplication);
        return;
    }
    if (!built_) return;
    std::weak_ptr<TransferWindowController> weak = weak_from_this();
    // The answer is an index into the list shown, so that very list is copied along with the
    // paths.
    env_.host->chooseShareTarget(targets, [weak, targets, paths](std::optional<size_t> chosen) {
        auto self = weak.lock();
        // Nothing chosen, an index past the end or no launcher ends the share without a note.
        if (!self || !chosen || *chosen >= targets.size() || !self->env_.launch) return;
        lumaro_log::log(kWindowLog,
                        "分享 " + std::to_string(paths.size()) + " 个文件给「" + targets[*chosen].name + "」");
        self->env_.launch(targets[*chosen].entryPath, paths);
    });
}
