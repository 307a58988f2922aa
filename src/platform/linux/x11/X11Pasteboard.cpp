#include "platform/linux/x11/X11Pasteboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace platform::x11 {

namespace {

// Frees what Xlib handed out, on every path.
struct XFreeOnExit {
    unsigned char* data = nullptr;
    ~XFreeOnExit() {
        if (data != nullptr) XFree(data);
    }
};

// A window of one read: a late answer to a read that gave up lands on a window that is gone,
// never in the next read.
class RequestorWindow {
public:
    explicit RequestorWindow(Display* display) : display_(display) {
        window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(display, window_, PropertyChangeMask);
    }
    ~RequestorWindow() { XDestroyWindow(display_, window_); }
    RequestorWindow(const RequestorWindow&) = delete;
    RequestorWindow& operator=(const RequestorWindow&) = delete;
    Window id() const { return window_; }

private:
    Display* display_;
    Window window_;
};

struct Wanted {
    Window window;
    Atom property;
    int kind;  // SelectionNotify or PropertyNotify (a new value only)
};

Bool matches(Display*, XEvent* event, XPointer argument) {
    const auto* wanted = reinterpret_cast<const Wanted*>(argument);
    if (event->type != wanted->kind) return False;
    if (event->type == SelectionNotify) return event->xselection.requestor == wanted->window ? True : False;
    return event->xproperty.window == wanted->window && event->xproperty.atom == wanted->property &&
                   event->xproperty.state == PropertyNewValue
               ? True
               : False;
}

// Waits for the event `wanted` names until `deadline` on `clock`; false when time ran out or
// the connection died.
bool waitFor(Display* display, const Clock& clock, double deadline, const Wanted& wanted, XEvent& event) {
    for (;;) {
        if (XCheckIfEvent(display, &event, matches, reinterpret_cast<XPointer>(const_cast<Wanted*>(&wanted)))) {
            return true;
        }
        const double left = deadline - clock.uptime();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        const int millis = std::max(1, static_cast<int>(std::ceil(left * 1000.0)));
        const int ready = ::poll(&fd, 1, millis);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) {
            if ((fd.revents & (POLLHUP | POLLERR)) != 0) return false;
            XEventsQueued(display, QueuedAfterReading);
        }
    }
}

// One property's value, deleted once read. `bytesAfter` set means it was larger than `limit`.
struct PropertyValue {
    bool present = false;
    Atom type = 0;
    int format = 8;
    Bytes bytes;
    bool tooLarge = false;
};

PropertyValue takeProperty(Display* display, Window window, Atom property, size_t limit) {
    PropertyValue value;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    XFreeOnExit data;
    const long longs = static_cast<long>(limit / 4 + 1);
    // Read and delete in one request: a separate delete could take a piece the owner wrote in
    // between, unread, and the owner would go on with the next one.
    if (XGetWindowProperty(display, window, property, 0, longs, True, AnyPropertyType, &type, &format, &items, &after,
                           &data.data) != Success) {
        return value;
    }
    if (type == None) return value;
    value.present = true;
    value.type = type;
    value.format = format;
    if (after > 0) {
        // The server keeps a property that was not read whole; it goes with the read.
        XDeleteProperty(display, window, property);
        value.tooLarge = true;
        return value;
    }
    // Xlib hands 32-bit items out as longs.
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data.data != nullptr && items > 0) value.bytes.assign(data.data, data.data + items * unit);
    return value;
}

// Latin-1 for the old STRING target; characters outside it become "?".
Bytes utf8ToLatin1(std::string_view text) {
    Bytes out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        if (i + length > text.size()) length = 1;
        if (length == 1) {
            out.push_back(lead < 0x80 ? lead : static_cast<uint8_t>('?'));
        } else if (length == 2 && lead <= 0xC3) {
            out.push_back(static_cast<uint8_t>(((lead & 0x1F) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3F)));
        } else {
            out.push_back(static_cast<uint8_t>('?'));
        }
        i += length;
    }
    return out;
}

std::string latin1ToUTF8(const Bytes& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

}  // namespace

std::vector<std::string> filePathsFromURIList(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view line = list.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') continue;
        constexpr std::string_view scheme = "file:";
        if (line.size() < scheme.size()) continue;
        std::string lowered(line.substr(0, scheme.size()));
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lowered != scheme) continue;
        std::string_view rest = line.substr(scheme.size());
        if (rest.substr(0, 2) == "//") {
            rest.remove_prefix(2);
            const size_t slash = rest.find('/');
            if (slash == std::string_view::npos) continue;
            const std::string_view host = rest.substr(0, slash);
            if (!host.empty() && host != "localhost") continue;
            rest.remove_prefix(slash);
        }
        const size_t query = rest.find_first_of("?#");
        if (query != std::string_view::npos) rest = rest.substr(0, query);
        auto path = percentDecoded(rest);
        if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) continue;
        out.push_back(std::move(*path));
        if (end == list.size()) break;
    }
    return out;
}

std::shared_ptr<X11Pasteboard> X11Pasteboard::open(const Clock& clock, const std::string& name, std::string* reason,
                                                   double limitSeconds, size_t maxBytes) {
    auto connection = XConnection::open(name, reason);
    if (!connection) return nullptr;
    auto board =
        std::shared_ptr<X11Pasteboard>(new X11Pasteboard(clock, std::move(connection), limitSeconds, maxBytes));
    // Reading works without it; only counting changes and writing need the owner.
    board->owner_ = X11SelectionOwner::start(name);
    return board;
}

X11Pasteboard::X11Pasteboard(const Clock& clock, std::unique_ptr<XConnection> connection, double limitSeconds,
                             size_t maxBytes)
    : clock_(clock), connection_(std::move(connection)), limitSeconds_(limitSeconds), maxBytes_(maxBytes) {
    Display* display = connection_->display();
    clipboard_ = XInternAtom(display, "CLIPBOARD", False);
    targets_ = XInternAtom(display, "TARGETS", False);
    incr_ = XInternAtom(display, "INCR", False);
    property_ = XInternAtom(display, "LUMARO_SELECTION", False);
    utf8_ = XInternAtom(display, "UTF8_STRING", False);
}

X11Pasteboard::~X11Pasteboard() = default;

std::optional<X11Pasteboard::Answer> X11Pasteboard::convertLocked(unsigned long target) {
    Display* display = connection_->display();
    if (XGetSelectionOwner(display, clipboard_) == None) return std::nullopt;
    const double deadline = clock_.uptime() + limitSeconds_;
    // Whatever is still queued belongs to reads that gave up.
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent stale;
        XNextEvent(display, &stale);
    }

    RequestorWindow window(display);
    XConvertSelection(display, clipboard_, target, property_, window.id(), CurrentTime);
    XFlush(display);
    XEvent event;
    if (!waitFor(display, clock_, deadline, Wanted{window.id(), property_, SelectionNotify}, event)) {
        return std::nullopt;
    }
    if (event.xselection.property == None) return std::nullopt;  // the owner refused the target

    auto first = takeProperty(display, window.id(), property_, maxBytes_);
    if (!first.present || first.tooLarge) return std::nullopt;
    if (first.type != incr_) {
        Answer answer{first.type, first.format, std::move(first.bytes)};
        return answer;
    }

    // INCR: the owner writes a piece each time we deleted the last one, and an empty piece at
    // the end. Every new value has its notice, and each notice reads whatever is there: the
    // INCR property's own notice, still queued, may find nothing yet or the first piece. Dropping
    // queued notices instead could drop the first piece's, which a fast owner has already sent,
    // and then both sides would wait for each other.
    Wanted piece{window.id(), property_, PropertyNotify};
    XFlush(display);
    Answer answer;
    bool typed = false;
    for (;;) {
        if (!waitFor(display, clock_, deadline, piece, event)) return std::nullopt;
        auto next = takeProperty(display, window.id(), property_, maxBytes_ - answer.bytes.size());
        XFlush(display);
        if (!next.present) continue;
        if (next.tooLarge) return std::nullopt;
        if (next.bytes.empty()) break;
        if (!typed) {
            answer.type = next.type;
            answer.format = next.format;
            typed = true;
        }
        answer.bytes.insert(answer.bytes.end(), next.bytes.begin(), next.bytes.end());
    }
    return answer;
}

std::vector<std::string> X11Pasteboard::types() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    auto answer = convertLocked(targets_);
    if (!answer || answer->format != 32) return out;
    std::vector<Atom> atoms(answer->bytes.size() / sizeof(long));
    std::memcpy(atoms.data(), answer->bytes.data(), atoms.size() * sizeof(long));
    if (atoms.empty()) return out;
    std::vector<char*> names(atoms.size(), nullptr);
    if (XGetAtomNames(connection_->display(), atoms.data(), static_cast<int>(atoms.size()), names.data()) == 0) {
        // Some atom was unknown: ask one by one so that the rest still count.
        for (size_t i = 0; i < atoms.size(); ++i) names[i] = XGetAtomName(connection_->display(), atoms[i]);
    }
    static constexpr const char* meta[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE"};
    for (char* name : names) {
        if (name == nullptr) continue;
        const std::string type(name);
        XFree(name);
        if (std::find(std::begin(meta), std::end(meta), type) != std::end(meta)) continue;
        if (std::find(out.begin(), out.end(), type) == out.end()) out.push_back(type);
    }
    return out;
}

std::optional<Bytes> X11Pasteboard::dataLocked(const std::string& type) {
    // A type nobody ever named has no atom, so no owner can offer it.
    const Atom target = XInternAtom(connection_->display(), type.c_str(), True);
    if (target == None) return std::nullopt;
    auto answer = convertLocked(target);
    if (!answer) return std::nullopt;
    return std::move(answer->bytes);
}

std::optional<Bytes> X11Pasteboard::data(const std::string& type) {
    std::lock_guard lock(mutex_);
    return dataLocked(type);
}

std::vector<std::string> X11Pasteboard::filePaths() {
    std::lock_guard lock(mutex_);
    auto list = dataLocked("text/uri-list");
    if (!list) return {};
    return filePathsFromURIList(std::string_view(reinterpret_cast<const char*>(list->data()), list->size()));
}

std::optional<std::string> X11Pasteboard::text() {
    std::lock_guard lock(mutex_);
    if (auto answer = convertLocked(utf8_)) return std::string(answer->bytes.begin(), answer->bytes.end());
    if (auto bytes = dataLocked("text/plain;charset=utf-8")) return std::string(bytes->begin(), bytes->end());
    if (auto bytes = convertLocked(XA_STRING)) return latin1ToUTF8(bytes->bytes);
    return std::nullopt;
}

int64_t X11Pasteboard::changeCount() { return owner_ ? owner_->changeCount() : 0; }

bool X11Pasteboard::clearContents() { return owner_ && owner_->own({}); }

bool X11Pasteboard::writeText(const std::string& text) {
    if (!owner_) return false;
    const Bytes utf8(text.begin(), text.end());
    return owner_->own({{"UTF8_STRING", utf8}, {"text/plain;charset=utf-8", utf8}, {"STRING", utf8ToLatin1(text)}});
}

bool X11Pasteboard::writePNG(const Bytes& png) { return owner_ && owner_->own({{pngType, png}}); }

}  // namespace platform::x11
