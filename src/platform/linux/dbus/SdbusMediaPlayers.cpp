/*
 * Finds the media players on a D-Bus session bus, reads their state and sends them commands over
 * MPRIS. Connecting first probes the bus socket, then opens the bus, subscribes to signals and
 * starts a loop thread. That thread turns incoming signals into the changed callback and a broken
 * bus into the lost callback, while callers fetch state and send commands from their own threads.
 * One mutex serialises the use of the bus between them, and the callbacks run without it so that
 * they can call back in.
 */
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "platform/MediaPlayers.h"

namespace platform {
namespace {

// The closing dot matters: it demands a player name after the family name, so kRoot alone does not
// match.
constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// The match rule for one signal of the players' object.
std::string signalMatch(std::string_view interface, std::string_view member) {
    // For Seeked this gives
    // type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked',path='/org/mpris/MediaPlayer2'.
    // No sender is named, so signals from any player match.
    std::string rule = "type='signal',interface='";
    rule.append(interface).append("',member='").append(member).append("',path='").append(kPath).append("'");
    return rule;
}
// Calls hold the mutex while they wait, so a player that hangs blocks the loop and other callers
// for up to this long per call, and read makes two calls.
constexpr auto kCallTimeout = std::chrono::seconds(2);
// The loop also wakes this often, for messages that a call read off the socket while it held
// the bus.
constexpr int kPollMillis = 100;

using Dictionary = std::map<std::string, sdbus::Variant>;

// Does not convert: a value of another type counts as missing, so a player that sends an odd type
// costs one field and not the whole read.
template <class T>
std::optional<T> valueOf(const Dictionary& dictionary, const std::string& key) {
    const auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
    return it->second.get<T>();
}

// Players write numbers as any integer type; microseconds to seconds.
std::optional<double> microseconds(const Dictionary& dictionary, const std::string& key) {
    // The first type that matches wins: an int64 of 1500000 gives 1.5.
    if (auto v = valueOf<int64_t>(dictionary, key)) return static_cast<double>(*v) / 1e6;
    if (auto v = valueOf<uint64_t>(dictionary, key)) return static_cast<double>(*v) / 1e6;
    if (auto v = valueOf<int32_t>(dictionary, key)) return static_cast<double>(*v) / 1e6;
    if (auto v = valueOf<uint32_t>(dictionary, key)) return static_cast<double>(*v) / 1e6;
    // NaN and infinity count as missing, so callers fall back to their default.
    if (auto v = valueOf<double>(dictionary, key); v && std::isfinite(*v)) return *v / 1e6;
    return std::nullopt;
}

class SdbusConnection final : public MediaPlayerConnection {
public:
    SdbusConnection(std::unique_ptr<sdbus::IConnection> bus, std::function<void()> changed, std::function<void()> lost)
        : bus_(std::move(bus)), changed_(std::move(changed)), lost_(std::move(lost)) {}

    ~SdbusConnection() override {
        // The loop looks at this flag at least after each poll timeout, so an idle loop ends
        // within about 100 ms. The mutex must not be held while joining, because the loop needs it
        // to finish its pass.
        stop_ = true;
        // Released from its own callback: the loop is on its way out and must not join itself.
        if (loop_.joinable()) {
            if (loop_.get_id() == std::this_thread::get_id()) {
                loop_.detach();
            } else {
                loop_.join();
            }
        }
        std::lock_guard lock(mutex_);
        // The slots are subscriptions on the bus, so they go before it.
        slots_.clear();
        bus_.reset();
    }

    // Subscribes before the thread starts, so a failure leaves no thread behind and the object can
    // simply be dropped.
    bool start(std::string* reason) {
        try {
            std::lock_guard lock(mutex_);
            // Runs inside processPendingRequest with mutex_ held, so it only sets a flag. Calling
            // changed_ from here would deadlock as soon as the handler asked for players().
            auto note = [this](sdbus::Message&) { pending_ = true; };
            slots_.push_back(bus_->addMatch(signalMatch(kProperties, "PropertiesChanged"), note));
            slots_.push_back(bus_->addMatch(signalMatch(kPlayer, "Seeked"), note));
            slots_.push_back(
                bus_->addMatch("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                               "member='NameOwnerChanged',arg0namespace='org.mpris.MediaPlayer2'",
                               note));
        } catch (const sdbus::Error& error) {
            if (reason) *reason = error.getMessage();
            return false;
        }
        loop_ = std::thread([this] { run(); });
        return true;
    }

    // Asks the players one after another on the caller's thread, so the time taken grows with
    // their number.
    std::vector<MediaPlayerState> players() override {
        std::lock_guard lock(mutex_);
        if (dead_) return {};
        std::vector<MediaPlayerState> out;
        try {
            auto daemon = sdbus::createProxy(*bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
            std::vector<std::string> names;
            daemon->callMethod("ListNames")
                .onInterface("org.freedesktop.DBus")
                .withTimeout(kCallTimeout)
                .storeResultsTo(names);
            for (const auto& name : names) {
                // The list also holds other services and unique names such as ":1.42".
                if (name.rfind(kPrefix, 0) != 0) continue;
                if (auto state = read(name)) out.push_back(std::move(*state));
            }
        } catch (const sdbus::Error&) {
            // Reached when the name list cannot be had, as read handles its own errors; the result
            // is then empty.
            return out;
        }
        return out;
    }

    bool command(const std::string& busName, MediaPlayerCommand command) override {
        // Any command other than playPause and next is sent as Previous.
        const char* method = command == MediaPlayerCommand::playPause ? "PlayPause"
                             : command == MediaPlayerCommand::next    ? "Next"
                                                                      : "Previous";
        // True means that the player replied without an error, not that playback changed.
        return call(busName, [&](sdbus::IProxy& proxy) {
            proxy.callMethod(method).onInterface(kPlayer).withTimeout(kCallTimeout);
        });
    }

    bool seek(const std::string& busName, double offsetSec) override {
        // The offset is relative and signed: -2.5 becomes -2500000 microseconds, which is 2.5
        // seconds back.
        const auto micros = static_cast<int64_t>(std::llround(offsetSec * 1e6));
        return call(busName, [&](sdbus::IProxy& proxy) {
            proxy.callMethod("Seek").onInterface(kPlayer).withTimeout(kCallTimeout).withArguments(micros);
        });
    }

    // The position is absolute. The track ID goes along so that a player can ignore a request
    // meant for a track it has already left.
    bool setPosition(const std::string& busName, const std::string& trackID, double positionSec) override {
        const auto micros = static_cast<int64_t>(std::llround(positionSec * 1e6));
        return call(busName, [&](sdbus::IProxy& proxy) {
            proxy.callMethod("SetPosition")
                .onInterface(kPlayer)
                .withTimeout(kCallTimeout)
                .withArguments(sdbus::ObjectPath(trackID), micros);
        });
    }

private:
    // Only names of the MPRIS family are ever addressed: a bundle ID from a tablet never
    // becomes a bus name of its own.
    template <class Body>
    bool call(const std::string& busName, Body body) {
        // rfind with position 0 tests only the start of the string, so this is a prefix check.
        if (busName.rfind(kPrefix, 0) != 0) return false;
        std::lock_guard lock(mutex_);
        if (dead_) return false;
        try {
            auto proxy = sdbus::createProxy(*bus_, busName, kPath);
            body(*proxy);
            return true;
        } catch (const sdbus::Error&) {
            return false;
        }
    }

    // Under the mutex.
    std::optional<MediaPlayerState> read(const std::string& name) {
        try {
            auto proxy = sdbus::createProxy(*bus_, name, kPath);
            Dictionary player;
            proxy->callMethod("GetAll")
                .onInterface(kProperties)
                .withTimeout(kCallTimeout)
                .withArguments(std::string(kPlayer))
                .storeResultsTo(player);
            Dictionary root;
            try {
                proxy->callMethod("GetAll")
                    .onInterface(kProperties)
                    .withTimeout(kCallTimeout)
                    .withArguments(std::string(kRoot))
                    .storeResultsTo(root);
            } catch (const sdbus::Error&) {
                // The root interface only names the app; the player's state stands without it.
            }
            MediaPlayerState state;
            state.busName = name;
            // The defaults below let a player that leaves out properties still be listed, with
            // empty text, zero times and no seeking.
            state.desktopEntry = valueOf<std::string>(root, "DesktopEntry").value_or("");
            state.playbackStatus = valueOf<std::string>(player, "PlaybackStatus").value_or("");
            state.canSeek = valueOf<bool>(player, "CanSeek").value_or(false);
            state.positionSec = microseconds(player, "Position").value_or(0);
            if (auto metadata = valueOf<Dictionary>(player, "Metadata")) {
                state.title = valueOf<std::string>(*metadata, "xesam:title").value_or("");
                // MPRIS defines the artist as a list, of which the first is kept. A player that
                // writes a plain string is served by the fallback, and an empty list ends as an
                // empty artist.
                if (auto artists = valueOf<std::vector<std::string>>(*metadata, "xesam:artist");
                    artists && !artists->empty()) {
                    state.artist = artists->front();
                } else {
                    state.artist = valueOf<std::string>(*metadata, "xesam:artist").value_or("");
                }
                state.lengthSec = microseconds(*metadata, "mpris:length").value_or(0);
                // The track ID should be an object path, but a plain string is taken as well.
                // setPosition needs it in either case.
                if (auto path = valueOf<sdbus::ObjectPath>(*metadata, "mpris:trackid")) {
                    state.trackID = *path;
                } else {
                    state.trackID = valueOf<std::string>(*metadata, "mpris:trackid").value_or("");
                }
            }
            return state;
        } catch (const sdbus::Error&) {
            return std::nullopt;  // a player that left between the list and the read
        }
    }

    // Each pass waits for traffic without the mutex, handles what has arrived with it, and then
    // calls out without it again.
    void run() {
        while (!stop_) {
            pollfd fd{};
            {
                // The lock covers only the query, so callers can use the bus while this thread
                // sleeps in poll.
                std::lock_guard lock(mutex_);
                try {
                    const auto data = bus_->getEventLoopPollData();
                    fd.fd = data.fd;
                    fd.events = data.events;
                } catch (const sdbus::Error&) {
                    fd.fd = -1;
                }
            }
            bool broken = fd.fd < 0;
            if (!broken) {
                const int ready = ::poll(&fd, 1, kPollMillis);
                // A signal that interrupts the wait is no loss; the pass goes on as if it had
                // timed out.
                if (ready < 0 && errno != EINTR) broken = true;
            }
            bool notify = false;
            if (!broken) {
                std::lock_guard lock(mutex_);
                try {
                    // Each call handles at most one message, so this repeats until the queue is
                    // empty. It also runs after a timeout.
                    while (bus_->processPendingRequest()) {
                    }
                } catch (const sdbus::Error&) {
                    broken = true;
                }
                // Read and cleared under one lock, so no signal falls in between. Several signals
                // handled in one pass give a single changed_ call.
                notify = pending_;
                pending_ = false;
            }
            if (broken) {
                {
                    std::lock_guard lock(mutex_);
                    // Set before lost_ runs, so that a caller reacting to the loss finds the
                    // connection dead and gets an empty list or false without touching the bus.
                    dead_ = true;
                }
                if (!stop_ && lost_) lost_();
                return;
            }
            if (notify && !stop_ && changed_) changed_();
        }
    }

    std::mutex mutex_;  // the bus, between the loop and the callers
    std::unique_ptr<sdbus::IConnection> bus_;
    std::vector<sdbus::Slot> slots_;
    std::function<void()> changed_;
    std::function<void()> lost_;
    std::thread loop_;
    // Atomic because the destructor sets it without the mutex; pending_ and dead_ are plain and
    // need it.
    std::atomic<bool> stop_{false};
    bool pending_ = false;
    bool dead_ = false;
};

// Whether a bus socket named by a "unix:path=" address accepts a connection; other address forms
// are left to the library. The library leaks its bus object when it cannot reach the socket, and
// the reporter tries again after each loss, so a missing bus is found out here first.
bool socketAnswers(const std::string& address) {
    std::string rest = address;
    // Without a given address the session variable decides, then the bus socket in the runtime
    // directory. If neither is set nothing is probed and the result is true.
    if (rest.empty()) {
        const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (session != nullptr) {
            rest = session;
        } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
            rest = std::string("unix:path=") + runtime + "/bus";
        }
    }
    bool sawPath = false;
    size_t start = 0;
    while (start <= rest.size()) {
        // Addresses are separated by semicolons. In "unix:path=/a;unix:path=/b" the first entry
        // ends at 12 and the next starts at 13; the last ends at the string's size, which puts
        // start past it and ends the loop.
        const size_t end = std::min(rest.find(';', start), rest.size());
        const std::string entry = rest.substr(start, end - start);
        start = end + 1;
        constexpr std::string_view kPathKey = "path=";
        if (entry.rfind("unix:", 0) != 0) {
            if (!entry.empty()) return true;
            continue;
        }
        const size_t at = entry.find(kPathKey);
        if (at == std::string::npos) return true;  // abstract or runtime sockets: ask the library
        // In "unix:path=/run/bus,guid=ab" the key is at 5 and the comma at 18, so 18 - 5 - 5 = 8
        // characters remain, "/run/bus". Without a comma the count is huge and substr stops at the
        // end of the entry.
        const std::string path = entry.substr(at + kPathKey.size(), entry.find(',', at) - at - kPathKey.size());
        sawPath = true;
        sockaddr_un socketAddress{};
        // One byte must stay free for the closing zero, which the zeroed structure supplies. A
        // longer path cannot be connected to and counts as not answering.
        if (path.size() >= sizeof socketAddress.sun_path) continue;
        socketAddress.sun_family = AF_UNIX;
        std::copy(path.begin(), path.end(), socketAddress.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) == 0;
        ::close(fd);
        if (ok) return true;
    }
    // False only if at least one path was named and none accepted; with nothing to probe the
    // library gets its try.
    return !sawPath;
}

class SdbusMediaPlayers final : public MediaPlayers {
public:
    explicit SdbusMediaPlayers(std::string address) : address_(std::move(address)) {}

    std::shared_ptr<MediaPlayerConnection> connect(std::function<void()> changed, std::function<void()> lost,
                                                   std::string* reason) override {
        if (!socketAnswers(address_)) {
            if (reason) *reason = "会话总线的套接字连不上";
            return nullptr;
        }
        std::unique_ptr<sdbus::IConnection> bus;
        try {
            bus = address_.empty() ? sdbus::createSessionBusConnection()
                                   : sdbus::createSessionBusConnectionWithAddress(address_);
        } catch (const sdbus::Error& error) {
            if (reason) *reason = error.getMessage();
            return nullptr;
        }
        auto connection = std::make_shared<SdbusConnection>(std::move(bus), std::move(changed), std::move(lost));
        // start has already filled in the reason. Dropping the connection here closes the bus, and
        // no callback has run.
        if (!connection->start(reason)) return nullptr;
        return connection;
    }

private:
    std::string address_;
};

}  // namespace

// An empty address means the user's own session bus, found through the environment at each
// connect.
std::shared_ptr<MediaPlayers> makeSessionBusMediaPlayers(std::string address) {
    return std::make_shared<SdbusMediaPlayers>(std::move(address));
}

}  // namespace platform
