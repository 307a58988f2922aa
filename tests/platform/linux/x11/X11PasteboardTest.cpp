// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would break gtest's own headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "platform/Clock.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "support/RequireServer.h"
#include "support/TempHome.h"
#include "support/XvfbServer.h"

namespace {

using lumaro::test::XvfbServer;
using platform::Bytes;
using platform::x11::X11Pasteboard;

// Tests the reading side of the clipboard against a private Xvfb server: what a reader lists and
// fetches from a selection held by another client, whole or in pieces, and how a URI list turns
// into file paths. The in-process owner holds CLIPBOARD on its own connection and answers from a
// background thread, so the test thread can block in a read meanwhile. One test uses a real xclip
// process instead, and the last one needs no server.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Another client that owns CLIPBOARD and answers as a desktop application does: TARGETS, each
// offered type directly, or in INCR pieces once an answer is larger than `incrAbove`. A silent
// owner takes the selection and never answers.
class SelectionOwner {
public:
    // A failed connection leaves `owns_` false and starts no thread, so the tests assert owns()
    // before they read. Once the thread runs, it alone uses the connection until the destructor
    // has joined it.
    SelectionOwner(const std::string& display, std::map<std::string, Bytes> offers, bool silent = false,
                   size_t incrAbove = 64 * 1024)
        : offers_(std::move(offers)), silent_(silent), incrAbove_(incrAbove) {
        platform::x11::initThreadsOnce();
        display_ = XOpenDisplay(display.c_str());
        if (display_ == nullptr) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
        // XSetSelectionOwner does not tell whether it took effect, so the owner is read back. This
        // happens before the thread starts, so `owns_` needs no lock.
        owns_ = XGetSelectionOwner(display_, clipboard_) == window_;
        thread_ = std::thread([this] { serve(); });
    }
    ~SelectionOwner() {
        stop_ = true;
        // The join must come before XCloseDisplay, as serve() may still be using the connection.
        // Closing it destroys the window, which also gives up CLIPBOARD if this client still holds
        // it.
        if (thread_.joinable()) thread_.join();
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool owns() const { return owns_; }
    int incrTransfers() const { return incrTransfers_; }

private:
    // What is left to send of an INCR answer between two events. `bytes` points into `offers_`,
    // which does not change after construction, so the pointer holds as long as the owner lives.
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        const Bytes* bytes;
        size_t offset;
    };

    void serve() {
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                // A silent owner still takes the request off the queue but sends no
                // SelectionNotify, so the requestor has to run into its own time limit.
                if (event.type == SelectionRequest && !silent_) answer(event.xselectionrequest);
                // Writing a piece raises a PropertyNotify too, with state PropertyNewValue. Only a
                // deletion means the requestor has taken the data.
                if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) next(event.xproperty);
            }
            // Wakes on traffic from the server, or after 10 ms to look at `stop_` again. The queue
            // is drained first because events Xlib has already read no longer make the socket
            // readable.
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, 10);
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent notify{};
        notify.type = SelectionNotify;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.time = request.time;
        notify.property = request.property;
        char* name = XGetAtomName(display_, request.target);
        const std::string target = name != nullptr ? name : "";
        if (name != nullptr) XFree(name);
        if (target == "TARGETS") {
            std::vector<Atom> atoms{XInternAtom(display_, "TARGETS", False)};
            for (const auto& [type, bytes] : offers_) atoms.push_back(XInternAtom(display_, type.c_str(), False));
            // Format 32 means an array of C longs to Xlib, whatever their size in memory, and Atom
            // is an unsigned long, so the vector can be passed as it is.
            XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        } else if (const auto it = offers_.find(target); it != offers_.end()) {
            const Bytes& bytes = it->second;
            // An answer of exactly `incrAbove_` bytes still goes out whole.
            if (bytes.size() > incrAbove_) {
                ++incrTransfers_;
                // Deletions on the requestor's window reach this client only once it has asked for
                // them. Asking before the property is written and announced makes sure the first
                // deletion is not missed.
                XSelectInput(display_, request.requestor, PropertyChangeMask);
                long size = static_cast<long>(bytes.size());
                XChangeProperty(display_, request.requestor, request.property, XInternAtom(display_, "INCR", False), 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
                // No data is sent yet: the requestor deletes the INCR property to ask for the
                // first piece. There is a single slot, so another large request would replace a
                // transfer under way.
                transfer_ = Transfer{request.requestor, request.property, request.target, &bytes, 0};
            } else {
                XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                                bytes.data(), static_cast<int>(bytes.size()));
            }
        } else {
            // A property of None is how a selection owner refuses a target.
            notify.property = None;
        }
        // Sent after the property is written, because the requestor reads the property as soon as
        // this event arrives.
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
        XFlush(display_);
    }

    // The requestor took the last piece: the next one, or the empty end.
    void next(const XPropertyEvent& event) {
        if (!transfer_ || event.window != transfer_->requestor || event.atom != transfer_->property) return;
        auto& t = *transfer_;
        // With the default limit, a text just over 700 KiB goes out as ten pieces of 65536 bytes
        // and one of about 61440. The deletion after that gives n == 0, and the empty write marks
        // the end.
        const size_t n = std::min(incrAbove_, t.bytes->size() - t.offset);
        XChangeProperty(display_, t.requestor, t.property, t.type, 8, PropModeReplace, t.bytes->data() + t.offset,
                        static_cast<int>(n));
        t.offset += n;
        // Deleting the empty last property raises one more event, which next() then ignores
        // because no transfer is left.
        if (n == 0) transfer_.reset();
        XFlush(display_);
    }

    std::map<std::string, Bytes> offers_;
    bool silent_;
    size_t incrAbove_;
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom clipboard_ = 0;
    bool owns_ = false;
    std::optional<Transfer> transfer_;
    std::atomic<int> incrTransfers_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(X11PasteboardTest, ReadsTypesTextImagesAndFilesOfAnotherClientsSelection) {
    std::string reason;
    auto server = XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    auto board = X11Pasteboard::open(platform::RealClock::shared(), server->displayName(), &reason, 30);
    ASSERT_TRUE(board) << reason;

    // Nobody owns CLIPBOARD yet.
    EXPECT_TRUE(board->types().empty());
    EXPECT_FALSE(board->text());
    EXPECT_TRUE(board->filePaths().empty());

    const Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'};
    const std::string text = "héllo 剪贴板";
    // Of the URI list only two lines may survive: the comment, the https link, the file on another
    // host and the name with an encoded NUL are dropped, while "localhost" counts as this machine.
    SelectionOwner owner(server->displayName(),
                         {{"UTF8_STRING", bytesOf(text)},
                          {"image/png", png},
                          {"text/uri-list", bytesOf("# copied\r\nfile:///tmp/a%20b.txt\r\nhttps://example.com/x\r\n"
                                                    "file://localhost/srv/%E6%96%87.pdf\r\nfile://other/etc/x\r\n"
                                                    "file:///bad%00name\r\n")}});
    ASSERT_TRUE(owner.owns());

    const auto types = board->types();
    for (const char* type : {"UTF8_STRING", "image/png", "text/uri-list"}) {
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
    }
    // The owner does list TARGETS in its answer, so the reader has to filter it out.
    EXPECT_EQ(std::find(types.begin(), types.end(), "TARGETS"), types.end());
    EXPECT_EQ(board->data("image/png"), png);
    EXPECT_FALSE(board->data("image/tiff"));  // refused by the owner
    EXPECT_FALSE(board->data("application/x-never-named-by-anyone"));
    EXPECT_EQ(board->text(), text);
    EXPECT_EQ(board->filePaths(), (std::vector<std::string>{"/tmp/a b.txt", "/srv/文.pdf"}));
}

TEST(X11PasteboardTest, LargeAnswersArriveInPiecesAndASilentOwnerCostsOnlyTheLimit) {
    std::string reason;
    auto server = XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    // The pieces get all the time a loaded machine may need; the silent owner meets the real limit.
    auto board = X11Pasteboard::open(platform::RealClock::shared(), server->displayName(), &reason, 60);
    ASSERT_TRUE(board) << reason;
    auto impatient = X11Pasteboard::open(platform::RealClock::shared(), server->displayName(), &reason);
    ASSERT_TRUE(impatient) << reason;

    std::string big;
    // Numbered lines make a lost, repeated or swapped piece show up, and the multi-byte characters
    // may be split between two pieces.
    for (int i = 0; big.size() < 700 * 1024; ++i) big += "line " + std::to_string(i) + " — 中文\n";
    {
        SelectionOwner owner(server->displayName(), {{"UTF8_STRING", bytesOf(big)}});
        ASSERT_TRUE(owner.owns());
        const auto read = board->text();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->size(), big.size());
        // EXPECT_EQ would print both 700 KiB strings on a mismatch.
        EXPECT_TRUE(*read == big);
        EXPECT_EQ(owner.incrTransfers(), 1);
    }
    {
        SelectionOwner silent(server->displayName(), {{"image/png", bytesOf("never sent")}}, true);
        ASSERT_TRUE(silent.owns());
        EXPECT_TRUE(impatient->types().empty());
        EXPECT_FALSE(impatient->data("image/png"));
    }
    // A reader that gave up still reads the next owner.
    SelectionOwner owner(server->displayName(), {{"UTF8_STRING", bytesOf("after")}});
    ASSERT_TRUE(owner.owns());
    EXPECT_EQ(impatient->text(), "after");
}

// xclip, as another real application, serving a PNG file and then a text.
TEST(X11PasteboardTest, ReadsWhatXclipOffers) {
    std::string reason;
    auto server = XvfbServer::start(&reason);
    LUMARO_REQUIRE_SERVER(server, reason);
    LUMARO_REQUIRE_SERVER(server->run({"xclip", "-version"}) == 0, "xclip");
    auto board = X11Pasteboard::open(platform::RealClock::shared(), server->displayName(), &reason, 30);
    ASSERT_TRUE(board) << reason;
    TempHome home;
    const std::string file = home / "shot.png";
    Bytes png(300 * 1024);  // past xclip's own INCR threshold
    // The multiplier is odd, so the bytes run through all 256 values before repeating; i = 37
    // gives 259, stored as 3.
    for (size_t i = 0; i < png.size(); ++i) png[i] = static_cast<uint8_t>(i * 7);
    png[0] = 0x89;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // xclip opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

    // With -quiet xclip stays in the foreground, so this pid is the process that serves the
    // selection and the one to stop at the end.
    const pid_t xclip = ::fork();
    if (xclip == 0) {
        ::setenv("DISPLAY", server->displayName().c_str(), 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", file.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A failed fork returns -1, and kill(-1) would signal every process this user may signal.
    ASSERT_GT(xclip, 0);
    // Starts empty so that the loop asks at least once; 500 rounds of 10 ms give xclip about five
    // seconds.
    std::vector<std::string> types;
    // xclip takes the selection a moment after it starts.
    for (int i = 0; i < 500 && std::find(types.begin(), types.end(), "image/png") == types.end(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        types = board->types();
    }
    // EXPECT rather than ASSERT, so that a failure still reaches the kill and waitpid below.
    EXPECT_NE(std::find(types.begin(), types.end(), "image/png"), types.end());
    EXPECT_EQ(board->data("image/png"), png);
    ::kill(xclip, SIGTERM);
    ::waitpid(xclip, nullptr, 0);
}

TEST(X11PasteboardTest, FilePathsOfURIListsKeepOnlyLocalAbsoluteFiles) {
    struct Row {
        const char* list;
        std::vector<std::string> paths;
    };
    // An escaped slash is decoded like any other byte, so "a%2Fb%20c" becomes "a/b c". Query and
    // fragment are cut off, the scheme matches in any case, and a truncated escape drops its line.
    const Row rows[] = {
        {"file:///a/b.txt", {"/a/b.txt"}},
        {"file:///a%2Fb%20c\nfile:/x/y\n", {"/a/b c", "/x/y"}},
        {"FILE:///Caps.txt\r\n", {"/Caps.txt"}},
        {"file:///q.txt?x=1#frag", {"/q.txt"}},
        {"# comment\n\nhttp://host/file\nfile://host/etc/passwd\n", {}},
        {"file:///trunc%2", {}},
        {"file:///nul%00x\nfile://", {}},
        {"file:relative\nfile:///ok", {"/ok"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(platform::x11::filePathsFromURIList(row.list), row.paths) << row.list;
    }
}

}  // namespace
