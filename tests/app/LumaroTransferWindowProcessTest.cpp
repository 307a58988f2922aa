// The built app's transfer window as a user meets it, on Xvfb with openbox and a paired tablet
// on loopback: opened from the panel's "Open", it is the window of the store the hub feeds. The
// panel and the window are found by their pixels: the panel's accent-filled buttons, and the
// transfer row as the band of the panel that changes when the tablet's text comes in.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TrustedTabletApp.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "support/Eventually.h"
#include "transfer/wire/TransferHistory.h"
#include "transfer/wire/TransferPacket.h"

// A namespace of its own: the unity build puts this file beside the other process tests.
namespace transfer_window_process {

using M = LumaroMessage;
using Kind = LumaroMessage::Kind;

// Each check walks the window tree or grabs pixels, so it is polled every 50 ms.
bool eventually(const std::function<bool()>& done, double seconds) {
    return lumaro::test::eventually(done, seconds, std::chrono::milliseconds(50));
}

// One window's pixels as 0xRRGGBB.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Shot&) const = default;
    // Whether rows [top, bottom) differ between two shots of the same size.
    bool bandDiffers(const Shot& other, int top, int bottom) const {
        for (int y = std::max(0, top); y < std::min(bottom, height); ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y) != other.at(x, y)) return true;
        return false;
    }
    // The rows that differ from `other`, as [first, last]; nothing when none does.
    std::optional<std::pair<int, int>> changedRows(const Shot& other) const {
        std::optional<std::pair<int, int>> out;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (at(x, y) == other.at(x, y)) continue;
                if (!out) out = {y, y};
                out->second = y;
                break;
            }
        }
        return out;
    }
};

// A connected patch of one colour: its bounds and how many pixels it has.
struct Patch {
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
    int count = 0;
    int centreX() const { return (left + right) / 2; }
    int centreY() const { return (top + bottom) / 2; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// The patches of pixels that `take` accepts, large enough to be a button's fill.
std::vector<Patch> patches(const Shot& shot, const std::function<bool(uint32_t)>& near, int minCount = 60) {
    std::vector<char> seen(shot.pixels.size(), 0);
    std::vector<Patch> out;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const size_t i = static_cast<size_t>(y) * shot.width + x;
            if (seen[i] || !near(shot.pixels[i])) continue;
            Patch p{x, y, x, y, 0};
            stack.push_back({x, y});
            seen[i] = 1;
            while (!stack.empty()) {
                const auto [cx, cy] = stack.back();
                stack.pop_back();
                ++p.count;
                p.left = std::min(p.left, cx);
                p.right = std::max(p.right, cx);
                p.top = std::min(p.top, cy);
                p.bottom = std::max(p.bottom, cy);
                for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const int nx = cx + dx, ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= shot.width || ny >= shot.height) continue;
                    const size_t j = static_cast<size_t>(ny) * shot.width + nx;
                    if (seen[j] || !near(shot.pixels[j])) continue;
                    seen[j] = 1;
                    stack.push_back({nx, ny});
                }
            }
            if (p.count >= minCount) out.push_back(p);
        }
    }
    return out;
}

int channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }
// The deepened accent the panel's filled buttons have under their white titles.
bool accent(uint32_t p) {
    return std::abs(channel(p, 16) - 0x08) <= 6 && std::abs(channel(p, 8) - 0x6A) <= 6 &&
           std::abs(channel(p, 0) - 0xCC) <= 6;
}
// A strong colour, as on the window's gradient "Turn On" among its greys.
bool colourful(uint32_t p) {
    const int r = channel(p, 16), g = channel(p, 8), b = channel(p, 0);
    return std::max({r, g, b}) - std::min({r, g, b}) > 80;
}

class LumaroTransferWindowProcessTest : public TrustedTabletAppTest {
protected:
    void SetUp() override {
        lumaro::test::XvfbServer::Options options;
        options.windowManager = true;
        startTrustedApp(options);
    }
    void TearDown() override { stopApp(); }

    Shot grab(const AppWindow& w) {
        Shot shot;
        XImage* image = XGetImage(probe, w.id, 0, 0, static_cast<unsigned>(w.width), static_cast<unsigned>(w.height),
                                  AllPlanes, ZPixmap);
        if (!image) return shot;
        shot.width = w.width;
        shot.height = w.height;
        shot.pixels.resize(static_cast<size_t>(w.width) * w.height);
        for (int y = 0; y < w.height; ++y)
            for (int x = 0; x < w.width; ++x)
                shot.pixels[static_cast<size_t>(y) * w.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
        XDestroyImage(image);
        dump(shot);
        return shot;
    }
    // The window's picture once two grabs a moment apart agree (it has drawn what it shows).
    Shot settled(const AppWindow& w) {
        Shot last = grab(w);
        for (int i = 0; i < 60; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            Shot next = grab(w);
            if (next == last && !next.pixels.empty()) return next;
            last = std::move(next);
        }
        return last;
    }
    // A picture for a failure's study, when LUMARO_PROCESS_SHOTS names a folder.
    void dump(const Shot& shot) {
        const char* folder = std::getenv("LUMARO_PROCESS_SHOTS");
        if (!folder || shot.pixels.empty()) return;
        std::ofstream out(std::string(folder) + "/shot-" + std::to_string(shots_++) + ".ppm", std::ios::binary);
        out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
        for (uint32_t p : shot.pixels) out.put(char(p >> 16)).put(char(p >> 8)).put(char(p));
    }

    void click(int x, int y) { lumaro::test::click(probe, x, y); }
    void press(KeySym key) { lumaro::test::press(probe, key); }
    void type(const std::string& ascii) { lumaro::test::type(probe, ascii); }
    // A window of the test's own, off screen and unmanaged, given the keyboard focus; it hears
    // every key that reaches it.
    Window focusElsewhere() {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = KeyPressMask;
        const Window w = XCreateWindow(probe, DefaultRootWindow(probe), -10, -10, 1, 1, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapWindow(probe, w);
        XSync(probe, False);
        XSetInputFocus(probe, w, RevertToPointerRoot, CurrentTime);
        XSync(probe, False);
        EXPECT_TRUE(holdsFocus(w)) << "the test's own window did not take the focus";
        return w;
    }

    // The one window the app shows at start: the status window.
    AppWindow statusWindow() {
        std::vector<AppWindow> windows;
        EXPECT_TRUE(eventually([&] { return (windows = appWindows()).size() == 1; }, 20.0))
            << "no single status window\n"
            << appLog();
        return windows.empty() ? AppWindow{} : windows.front();
    }
    // An app window other than those in `known`, once one is viewable.
    std::optional<AppWindow> newWindow(const std::vector<Window>& known, double seconds = 10.0) {
        return lumaro::test::newLumaroWindow(probe, known, seconds);
    }
    bool gone(Window id, double seconds = 10.0) { return lumaro::test::lumaroWindowGone(probe, id, seconds); }
    // The panel, opened by a click on the status window.
    std::optional<AppWindow> openPanel(const AppWindow& status, const std::vector<Window>& others = {}) {
        std::vector<Window> known = others;
        known.push_back(status.id);
        click(status.x + status.width / 2, status.y + status.height / 2);
        return newWindow(known);
    }
    void closePanel(const AppWindow& status, const AppWindow& panel) {
        click(status.x + status.width / 2, status.y + status.height / 2);
        ASSERT_TRUE(gone(panel.id)) << "the panel stayed\n" << appLog();
    }

    bool sendText(const std::string& id, const std::string& text) {
        TransferPacket p;
        p.op = TransferOp::text;
        p.id = id;
        p.senderName = "Test iPad";
        p.source = "ipad";
        p.sentAt = 1'800'000'000.5;
        p.text = text;
        return link->send(M::transfer(p, {}));
    }

    int shots_ = 0;
};

TEST_F(LumaroTransferWindowProcessTest, TheWindowFromThePanelIsTheStoreTheHubAndPanelUse) {
    if (!started()) return;
    const AppWindow status = statusWindow();
    ASSERT_NE(status.id, 0u);

    // The panel before transfer is on: its transfer row asks to open the window first.
    auto panel = openPanel(status);
    ASSERT_TRUE(panel) << "no panel\n" << appLog();
    const Shot undecided = settled(*panel);
    const auto buttons = patches(undecided, accent);
    ASSERT_FALSE(buttons.empty()) << "no accent-filled button in the panel";

    // Transfer on from the window's consent card: "Open" is the filled button whose row the
    // tablet's text changes, so first find the card through every filled button in turn.
    std::optional<AppWindow> window;
    std::optional<Patch> open;
    for (const auto& b : buttons) {
        click(panel->x + b.centreX(), panel->y + b.centreY());
        window = newWindow({status.id, panel->id}, 3.0);
        if (window) {
            open = b;
            break;
        }
        // Another button: put the panel back as it was.
        if (gone(panel->id, 0.5)) {
            panel = openPanel(status);
            ASSERT_TRUE(panel);
        }
    }
    ASSERT_TRUE(window && open) << "no button of the panel opened the transfer window\n" << appLog();
    const Shot card = settled(*window);
    // The card's "Turn On" is its largest coloured patch (its symbol is the other).
    auto turnOn = patches(card, colourful);
    ASSERT_FALSE(turnOn.empty()) << "the consent card shows no \"Turn On\"";
    std::sort(turnOn.begin(), turnOn.end(), [](const Patch& a, const Patch& b) { return a.count > b.count; });
    click(window->x + turnOn.front().centreX(), window->y + turnOn.front().centreY());
    ASSERT_TRUE(eventually([&] { return grab(*window) != card; }, 10.0)) << "the card stayed\n" << appLog();
    press(XK_Escape);
    ASSERT_TRUE(gone(window->id)) << "Escape did not close the window\n" << appLog();

    // The panel shows transfer on: its transfer row reads otherwise than before.
    panel = openPanel(status);
    ASSERT_TRUE(panel);
    const Shot enabled = settled(*panel);
    ASSERT_EQ(enabled.width, undecided.width);
    ASSERT_EQ(enabled.height, undecided.height);
    EXPECT_TRUE(enabled.bandDiffers(undecided, open->top - 8, open->bottom + 8))
        << "turning transfer on in the window did not reach the panel";

    // A text while the window is away counts as unread in the panel.
    ASSERT_TRUE(sendText("PROCESS-TEXT-1", "first text from the tablet"));
    ASSERT_TRUE(eventually([&] { return grab(*panel).bandDiffers(enabled, open->top - 8, open->bottom + 8); }, 10.0))
        << "the panel did not count the text\n"
        << appLog();
    const Shot unread = settled(*panel);

    // "Open": the window comes, and the panel's count is cleared.
    click(panel->x + open->centreX(), panel->y + open->centreY());
    window = newWindow({status.id, panel->id});
    ASSERT_TRUE(window) << "\"Open\" opened no window\n" << appLog();
    ASSERT_TRUE(gone(panel->id)) << "the panel stayed over the window";
    panel = openPanel(status, {window->id});
    ASSERT_TRUE(panel) << "no panel beside the window\n" << appLog();
    const Shot seen = settled(*panel);
    EXPECT_TRUE(seen.bandDiffers(unread, open->top - 8, open->bottom + 8))
        << "opening the window did not clear the panel's unread count";
    closePanel(status, *panel);

    // A text that comes while the window is open shows in its transcript, below the header.
    const Shot before = settled(*window);
    ASSERT_TRUE(sendText("PROCESS-TEXT-2", "second text, while the window is open"));
    std::optional<std::pair<int, int>> changed;
    EXPECT_TRUE(eventually([&] { return (changed = grab(*window).changedRows(before)).has_value(); }, 10.0))
        << "the open window did not show the text\n"
        << appLog();
    if (changed) EXPECT_GT(changed->first, 60) << "only the header changed";

    // A reply typed in the window and sent with Return reaches the tablet. The keyboard is
    // elsewhere first, as when the user comes from another program. The click brings the focus
    // only once the window manager has handled it; held up, as on a loaded machine, it has not
    // yet, and keys typed then would go to that other window: the user waits to see the window
    // active, and so does the test.
    const Window elsewhere = focusElsewhere();
    const pid_t windowManager = server->windowManagerPid();
    ::kill(windowManager, SIGSTOP);
    click(window->x + window->width / 2, window->y + window->height / 2);
    EXPECT_FALSE(holdsFocus(window->id)) << "the window had the focus before the window manager passed it on";
    ::kill(windowManager, SIGCONT);
    ASSERT_TRUE(eventually([&] { return holdsFocus(window->id); }, 10.0))
        << "the click did not give the window the focus\n"
        << appLog();
    type("reply from the window");
    press(XK_Return);
    const auto reply = link->receiveMatching(
        [](const M& m) {
            const auto* t = m.as<TransferMessage>();
            return t && t->packet.op == TransferOp::text;
        },
        10.0);
    ASSERT_TRUE(reply) << "the tablet received no text\n" << appLog();
    EXPECT_EQ(reply->as<TransferMessage>()->packet.text, "reply from the window");
    XEvent strayKey{};
    EXPECT_FALSE(XCheckWindowEvent(probe, elsewhere, KeyPressMask, &strayKey))
        << "a key went to the window that held the focus before the click";
    XDestroyWindow(probe, elsewhere);
}

// Transfer already on and the app in Chinese, as the user left it: the window opens from the
// panel's "Open" straight onto its transcript and composer.
class LumaroTransferWindowUseProcessTest : public LumaroTransferWindowProcessTest {
protected:
    void SetUp() override {
        platform::FileSettings settings(home / "Library/Preferences/com.lumaro.mac.json");
        settings.setString("lm.transfer.consent", "enabled");
        settings.setString("lm.appLanguage", "chinese");
        LumaroTransferWindowProcessTest::SetUp();
    }

    // The transfer window, opened by the panel's filled button that opens one.
    std::optional<AppWindow> openTransferWindow(const AppWindow& status) {
        auto panel = openPanel(status);
        if (!panel) return std::nullopt;
        for (const auto& b : patches(settled(*panel), accent)) {
            click(panel->x + b.centreX(), panel->y + b.centreY());
            if (auto window = newWindow({status.id, panel->id}, 3.0)) return window;
            if (gone(panel->id, 0.5)) {
                panel = openPanel(status);
                if (!panel) return std::nullopt;
            }
        }
        return std::nullopt;
    }
    // The title the window gives the window manager, in UTF-8; readable while it is hidden too.
    std::string windowName(Window id) {
        const Atom name = XInternAtom(probe, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(probe, "UTF8_STRING", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(probe, id, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            out.assign(reinterpret_cast<char*>(data), count);
        }
        if (data) XFree(data);
        return out;
    }
    // The texts the tablet receives, the first that comes within a few seconds.
    std::optional<std::string> receivedText(double seconds = 10.0) {
        const auto m = link->receiveMatching(
            [](const M& m) {
                const auto* t = m.as<TransferMessage>();
                return t && t->packet.op == TransferOp::text;
            },
            seconds);
        if (!m) return std::nullopt;
        return m->as<TransferMessage>()->packet.text;
    }
    // The avatar squares of the transcript (their light container), the newest last.
    static std::vector<Patch> avatars(const Shot& shot) {
        auto found = patches(
            shot, [](uint32_t p) { return channel(p, 16) >= 238 && channel(p, 8) >= 238 && channel(p, 0) >= 240; },
            250);
        std::sort(found.begin(), found.end(), [](const Patch& a, const Patch& b) { return a.top < b.top; });
        return found;
    }
    // The selection bar's red "Delete" label.
    static std::optional<Patch> redLabel(const Shot& shot) {
        const auto found = patches(
            shot,
            [](uint32_t p) {
                return channel(p, 16) > 200 && channel(p, 8) < 170 && channel(p, 0) > 70 && channel(p, 0) < 170;
            },
            3);
        if (found.empty()) return std::nullopt;
        Patch all = found.front();
        for (const auto& p : found) {
            all.left = std::min(all.left, p.left);
            all.right = std::max(all.right, p.right);
            all.top = std::min(all.top, p.top);
            all.bottom = std::max(all.bottom, p.bottom);
        }
        return all;
    }
    // The transfer window, opened from the status window's panel and holding the keys.
    void openActiveTransferWindow(std::optional<AppWindow>& window) {
        const AppWindow status = statusWindow();
        ASSERT_NE(status.id, 0u);
        window = openTransferWindow(status);
        ASSERT_TRUE(window) << "no transfer window\n" << appLog();
        ASSERT_TRUE(eventually([&] { return holdsFocus(window->id); }, 10.0)) << "the window is not active";
    }
    // A key with Shift held.
    void pressShifted(KeySym key) {
        const KeyCode shift = XKeysymToKeycode(probe, XK_Shift_L);
        XTestFakeKeyEvent(probe, shift, True, CurrentTime);
        press(key);
        XTestFakeKeyEvent(probe, shift, False, CurrentTime);
        XSync(probe, False);
    }
    // The ring the list draws round its current message, in the keyboard's blue: a patch of it
    // narrower than the list (the window's ring round the whole list is as wide as it), above
    // the composer's drop strip and buttons (whose rings are the composer's).
    static std::optional<Patch> itemRing(const Shot& shot) {
        const auto found = patches(
            shot,
            [](uint32_t p) {
                return std::abs(channel(p, 16) - 10) <= 30 && std::abs(channel(p, 8) - 132) <= 30 &&
                       std::abs(channel(p, 0) - 255) <= 30;
            },
            40);
        for (const auto& p : found)
            if (p.width() < shot.width - 40 && p.height() < shot.height / 2 && p.top > 50 &&
                p.bottom < shot.height - 100)
                return p;
        return std::nullopt;
    }
    // The avatar of the Mac's own message: the one at the right.
    static std::optional<Patch> macAvatar(const Shot& shot) {
        for (const auto& p : avatars(shot))
            if (p.left > shot.width / 2) return p;
        return std::nullopt;
    }
    // The history the app keeps on disk, as it last wrote it.
    std::vector<TransferHistoryEntry> entries() {
        const auto text =
            platform::files::readFile(home / "Library/Application Support/Corvix/TransferHistory/manifest.json");
        if (!text) return {};
        const auto manifest = TransferHistoryManifest::fromJSONText(*text);
        return manifest ? manifest->entries : std::vector<TransferHistoryEntry>{};
    }
    // A right click on the newest message's bubble, then the menu's entry `entry` (from 1) by
    // the keyboard.
    void chooseFromNewestMessage(const AppWindow& window, int entry) {
        const auto rows = avatars(settled(window));
        ASSERT_FALSE(rows.empty()) << "no message in the transcript";
        const Patch& newest = rows.back();
        XTestFakeMotionEvent(probe, DefaultScreen(probe), window.x + newest.right + 40, window.y + newest.top + 12,
                             CurrentTime);
        // The server hands the app the motion before the click: nothing to wait for.
        XSync(probe, False);
        const std::vector<AppWindow> before = appWindows();
        XTestFakeButtonEvent(probe, 3, True, CurrentTime);
        XTestFakeButtonEvent(probe, 3, False, CurrentTime);
        XSync(probe, False);
        std::vector<Window> known;
        for (const auto& w : before) known.push_back(w.id);
        const auto menu = newWindow(known, 5.0);
        ASSERT_TRUE(menu) << "no menu on the message\n" << appLog();
        (void)settled(*menu);
        for (int i = 0; i < entry; ++i) press(XK_Down);
        press(XK_Return);
        ASSERT_TRUE(gone(menu->id)) << "the menu stayed";
    }
};

// The tablet's language reaches the open window and, while it is closed, the next opening:
// title, placeholder and send button, from Chinese to English and back.
TEST_F(LumaroTransferWindowUseProcessTest, TheOpenAndTheReopenedWindowFollowTheTabletsLanguage) {
    if (!started()) return;
    const AppWindow status = statusWindow();
    ASSERT_NE(status.id, 0u);
    auto window = openTransferWindow(status);
    ASSERT_TRUE(window) << "no transfer window\n" << appLog();
    ASSERT_TRUE(eventually([&] { return windowName(window->id) == "跨设备传输"; }, 10.0)) << windowName(window->id);
    const Shot chinese = settled(*window);
    // The composer's row: the placeholder and the send button.
    const int rowTop = chinese.height - 52, rowBottom = chinese.height - 8;

    ASSERT_TRUE(link->send(M::appLanguage("english")));
    EXPECT_TRUE(eventually([&] { return windowName(window->id) == "Cross-Device Transfer"; }, 10.0))
        << "the open window kept its title: " << windowName(window->id) << "\n"
        << appLog();
    const Shot english = settled(*window);
    EXPECT_TRUE(english.bandDiffers(chinese, rowTop, rowBottom)) << "the placeholder and Send stayed Chinese";
    EXPECT_TRUE(english.bandDiffers(chinese, 0, 30)) << "the header stayed Chinese";

    press(XK_Escape);
    ASSERT_TRUE(gone(window->id)) << "Escape did not close the window\n" << appLog();
    ASSERT_TRUE(link->send(M::appLanguage("chinese")));
    EXPECT_TRUE(eventually([&] { return windowName(window->id) == "跨设备传输"; }, 10.0))
        << "the closed window kept its title: " << windowName(window->id);
    window = openTransferWindow(status);
    ASSERT_TRUE(window) << "the window did not open again\n" << appLog();
    EXPECT_EQ(windowName(window->id), "跨设备传输");
    const Shot again = settled(*window);
    EXPECT_TRUE(again.bandDiffers(english, rowTop, rowBottom)) << "the reopened window's composer stayed English";
}

// What the user types next lands in the composer after the selection bar's Delete took the
// message and its bar away, and after Tab in the reader and Escape closed it.
TEST_F(LumaroTransferWindowUseProcessTest, TypingAfterDeleteAndAfterTheReadersEscapeLandsInTheComposer) {
    if (!started()) return;
    std::optional<AppWindow> window;
    ASSERT_NO_FATAL_FAILURE(openActiveTransferWindow(window));

    // "Multi-select" on the message (the fifth entry), then the bar's Delete by a click.
    ASSERT_TRUE(sendText("FOCUS-1", "a short text"));
    ASSERT_TRUE(eventually([&] { return !avatars(grab(*window)).empty(); }, 10.0)) << "the text did not show";
    chooseFromNewestMessage(*window, 5);
    std::optional<Patch> remove;
    ASSERT_TRUE(eventually([&] { return (remove = redLabel(grab(*window))).has_value(); }, 10.0))
        << "no selection bar\n"
        << appLog();
    click(window->x + (remove->left + remove->right) / 2, window->y + (remove->top + remove->bottom) / 2);
    ASSERT_TRUE(eventually([&] { return !redLabel(grab(*window)) && avatars(grab(*window)).empty(); }, 10.0))
        << "Delete did not take the message and the bar away";
    (void)settled(*window);
    type("after delete");
    press(XK_Return);
    const auto first = receivedText();
    EXPECT_EQ(first.value_or("(nothing)"), "after delete") << "the keys after Delete went nowhere";

    // A long text's "View Full Text" (the first entry), Tab inside the reader, Escape.
    ASSERT_TRUE(sendText("FOCUS-2", std::string(60, 'x') + " a text long enough for the reader"));
    // Beside the Mac's own "after delete".
    ASSERT_TRUE(eventually([&] { return avatars(grab(*window)).size() == 2; }, 10.0)) << "the text did not show";
    chooseFromNewestMessage(*window, 1);
    ASSERT_TRUE(eventually([&] { return avatars(grab(*window)).empty(); }, 10.0))
        << "the reader did not open over the transcript\n"
        << appLog();
    (void)settled(*window);
    press(XK_Tab);
    (void)settled(*window);
    press(XK_Escape);
    ASSERT_TRUE(eventually([&] { return !avatars(grab(*window)).empty(); }, 10.0)) << "Escape left the reader open";
    ASSERT_TRUE(appWindows().size() >= 2) << "Escape closed the window instead of the reader";
    (void)settled(*window);
    type("after reader");
    press(XK_Return);
    const auto second = receivedText();
    EXPECT_EQ(second.value_or("(nothing)"), "after reader") << "the keys after the reader's Escape went nowhere";
}

// The message list by keys alone, in the built app: Shift+Tab from the composer reaches it with
// its newest message ringed; Return opens that text in the reader and Escape gives the keys back;
// the menu key's "Multi-select" and Space tick two messages and Delete removes both; Home scrolls
// to the first message; Return on the received file opens it.
TEST_F(LumaroTransferWindowUseProcessTest, TheMessageListWithTheKeyboardAlone) {
    if (!started()) return;
    std::optional<AppWindow> window;
    ASSERT_NO_FATAL_FAILURE(openActiveTransferWindow(window));

    // The Mac's own message first, then more of the tablet's than the window shows, a picture
    // file and a long text.
    type("first from the mac");
    press(XK_Return);
    ASSERT_EQ(receivedText().value_or("(nothing)"), "first from the mac");
    for (int i = 0; i < 14; ++i) ASSERT_TRUE(sendText("KEYS-" + std::to_string(i), "text " + std::to_string(i)));
    const std::string picture = "\x89PNG\r\n\x1a\n not really a picture";
    TransferPacket begin;
    begin.op = TransferOp::fileBegin;
    begin.id = "KEYS-FILE";
    begin.senderName = "Test iPad";
    begin.source = "ipad";
    begin.sentAt = 1'800'000'000.5;
    begin.fileName = "photo.png";
    begin.mimeType = "image/png";
    begin.totalBytes = static_cast<int64_t>(picture.size());
    auto chunk = begin;
    chunk.op = TransferOp::fileChunk;
    chunk.chunkBytes = begin.totalBytes;
    auto end = begin;
    end.op = TransferOp::fileEnd;
    ASSERT_TRUE(link->send(M::transfer(begin, {})));
    ASSERT_TRUE(link->send(M::transfer(chunk, platform::Bytes(picture.begin(), picture.end()))));
    ASSERT_TRUE(link->send(M::transfer(end, {})));
    const std::string saved = home / "Downloads/Corvix/photo.png";
    ASSERT_TRUE(eventually([&] { return platform::files::exists(saved); }, 10.0)) << appLog();
    ASSERT_TRUE(sendText("KEYS-LONG", std::string(60, 'x') + " a text long enough for the reader"));
    ASSERT_TRUE(eventually([&] { return entries().size() == 17u; }, 10.0)) << "the history did not take them all";
    // The newest at the bottom, the Mac's first message (the one avatar at the right) out of view.
    ASSERT_TRUE(eventually([&] { return !macAvatar(settled(*window)); }, 10.0)) << "the list does not scroll";

    // Shift+Tab from the composer up to the list: its newest message is ringed.
    std::optional<Patch> ring;
    for (int i = 0; i < 6 && !ring; ++i) {
        pressShifted(XK_Tab);
        ring = itemRing(settled(*window));
    }
    ASSERT_TRUE(ring) << "Shift+Tab never ringed a message\n" << appLog();
    const Patch newest = *ring;
    EXPECT_GT(newest.bottom, window->height / 2) << "the ring is not on the newest message";

    // Return: the reader over the list; Escape: the list again, the keys still on it.
    press(XK_Return);
    ASSERT_TRUE(eventually([&] { return avatars(grab(*window)).empty(); }, 10.0)) << "Return opened no reader";
    press(XK_Escape);
    ASSERT_TRUE(eventually([&] { return !avatars(grab(*window)).empty(); }, 10.0)) << "Escape left the reader open";
    ASSERT_GE(appWindows().size(), 2u) << "Escape closed the window instead of the reader";
    ASSERT_TRUE(eventually([&] { return itemRing(grab(*window)).has_value(); }, 10.0)) << "the ring did not come back";

    // Up past the file to the newest text; the menu key's fifth entry, "Multi-select", ticks it,
    // Up and Space tick the one above, Delete removes both.
    press(XK_Up);
    press(XK_Up);
    (void)settled(*window);
    const std::vector<AppWindow> before = appWindows();
    std::vector<Window> known;
    for (const auto& w : before) known.push_back(w.id);
    const KeySym menuKey = XKeysymToKeycode(probe, XK_Menu) != 0 ? XK_Menu : NoSymbol;
    if (menuKey != NoSymbol) {
        press(menuKey);
    } else {
        pressShifted(XK_F10);
    }
    const auto menu = newWindow(known, 5.0);
    ASSERT_TRUE(menu) << "the menu key opened no menu\n" << appLog();
    (void)settled(*menu);
    for (int i = 0; i < 5; ++i) press(XK_Down);
    press(XK_Return);
    ASSERT_TRUE(gone(menu->id)) << "the menu stayed";
    ASSERT_TRUE(eventually([&] { return redLabel(grab(*window)).has_value(); }, 10.0)) << "no selection bar";
    press(XK_Up);
    press(XK_space);
    (void)settled(*window);
    press(XK_Delete);
    ASSERT_TRUE(eventually([&] { return !redLabel(grab(*window)); }, 10.0)) << "Delete left the selection bar";
    std::vector<std::string> ids;
    ASSERT_TRUE(eventually(
        [&] {
            ids.clear();
            for (const auto& e : entries()) ids.push_back(e.id);
            return ids.size() == 15u;
        },
        10.0))
        << "Delete did not remove two messages: " << ids.size() << " left";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "KEYS-13"), 0) << "the first ticked message stayed";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "KEYS-12"), 0) << "the second ticked message stayed";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "KEYS-FILE"), 1);

    // Home: the first message, the Mac's, in view at the top.
    press(XK_Home);
    std::optional<Patch> first;
    ASSERT_TRUE(eventually([&] { return (first = macAvatar(grab(*window))).has_value(); }, 10.0))
        << "Home did not scroll to the first message";
    EXPECT_LT(first->top, window->height / 3);

    // End, Up to the received picture, Return opens it (here without a desktop opener, so the
    // app says so in its log).
    press(XK_End);
    press(XK_Up);
    (void)settled(*window);
    press(XK_Return);
    if (::access("/usr/bin/xdg-open", X_OK) != 0) {
        EXPECT_TRUE(waitForLog("没能打开「" + saved + "」")) << "Return did not open the file\n" << appLog();
    }
    // Keys typed now still reach nothing but the window.
    EXPECT_GE(appWindows().size(), 2u);
}

// Without a window manager no focus change follows a click elsewhere: the panel still closes.
class LumaroBarePanelProcessTest : public LumaroTransferWindowProcessTest {
protected:
    void SetUp() override { startTrustedApp({}); }
};

TEST_F(LumaroBarePanelProcessTest, WithoutAWindowManagerAClickOutsideClosesThePanel) {
    if (!started()) return;
    const AppWindow status = statusWindow();
    ASSERT_NE(status.id, 0u);
    auto panel = openPanel(status);
    ASSERT_TRUE(panel) << "no panel\n" << appLog();
    // While it holds the pointer its own buttons still take clicks: "Open" opens the window.
    const auto buttons = patches(settled(*panel), accent);
    ASSERT_FALSE(buttons.empty());
    click(panel->x + buttons.front().centreX(), panel->y + buttons.front().centreY());
    const auto window = newWindow({status.id, panel->id});
    ASSERT_TRUE(window) << "a click on the panel's button did nothing\n" << appLog();
    ASSERT_TRUE(gone(panel->id));
    panel = openPanel(status, {window->id});
    ASSERT_TRUE(panel) << "no panel the second time\n" << appLog();
    (void)settled(*panel);
    // A click on the bare screen, away from every window of the app.
    click(20, DisplayHeight(probe, DefaultScreen(probe)) - 20);
    EXPECT_TRUE(gone(panel->id)) << "the panel stayed after a click outside\n" << appLog();
}

}  // namespace transfer_window_process
