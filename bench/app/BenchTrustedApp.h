#pragma once

// The built app as a paired tablet meets it, for the app benchmarks: a temporary home that
// already trusts the tablet, the app started in it on a display (its output to nowhere), and the
// tablet's control link up to an open gate over a loopback socket.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/Settings.h"
#include "support/Eventually.h"
#include "support/OfflineWeather.h"
#include "support/OwnDesktopData.h"
#include "support/TabletIdentity.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "transfer/wire/TransferLimits.h"
#include "transfer/wire/TransferPacket.h"

class BenchTrustedApp {
public:
    BenchTrustedApp(std::string binary, std::string display)
        : binary_(std::move(binary)), display_(std::move(display)) {}
    ~BenchTrustedApp() { stop(); }
    BenchTrustedApp(const BenchTrustedApp&) = delete;
    BenchTrustedApp& operator=(const BenchTrustedApp&) = delete;

    std::string problem;  // why the last step failed
    pid_t pid = -1;
    // Set in the app's process besides its own (a heap probe to preload, say).
    std::vector<std::pair<std::string, std::string>> environment;

    // Starts the app once its defaults trust the tablet and hold what `configure` adds; true once
    // it wrote its port file.
    bool start(const std::function<void(platform::FileSettings&)>& configure = {}) {
        pointWeatherAtLoopback();
        platform::FileSettings settings(home_ / "Library/Preferences/com.lumaro.mac.json");
        const nlohmann::json peers = nlohmann::json::array({{{"deviceID", tablet_.deviceID()},
                                                             {"displayName", tablet_.displayName()},
                                                             {"fingerprint", tablet_.fingerprint()},
                                                             {"role", 2},
                                                             {"pairedAt", 1'800'000'000.0}}});
        const std::string text = peers.dump();
        settings.setData("lm.trust.peers", platform::Bytes(text.begin(), text.end()));
        if (configure) configure(settings);
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The desktop's data and settings folders are the bench's own, not the user's.
            useOwnDesktopData(home_.path());
            const std::string runtime = home_ / "run";
            ::mkdir(runtime.c_str(), 0700);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus")).c_str(), 1);
            ::setenv("DISPLAY", display_.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execl(binary_.c_str(), binary_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::string port;
        waitFor(
            [&] {
                port = platform::files::readFile(home_ / "Library/Application Support/Corvix/server-port").value_or("");
                return !port.empty();
            },
            60);
        if (port.empty()) return fail("no port file");
        port_ = static_cast<uint16_t>(std::stoi(port));
        return true;
    }

    // SIGTERM to the app's group, then SIGKILL when it has not left within 10 s.
    void stop() {
        if (pid <= 0) return;
        ::kill(-pid, SIGTERM);
        if (!waitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 10)) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    // A new control link with its greeting and proof, once the gate answers a request; null when
    // it fails (`problem` says why). `seen` hears every message that came meanwhile.
    std::unique_ptr<TabletTestPeer> link(const std::function<void(const LumaroMessage&)>& seen = {}) {
        using M = LumaroMessage;
        using Kind = LumaroMessage::Kind;
        auto link = TabletTestPeer::connect(port_, 10.0);
        if (!link) return failed("the control link did not connect");
        if (!link->send(M::identityHello(tablet_.hello()))) return failed("hello not sent");
        const auto hello = link->receiveKind(Kind::identityHello, 10.0);
        if (!hello) return failed("no hello back");
        if (!link->send(M::identityProof(tablet_.proofOver(hello->as<IdentityHello>()->nonce))))
            return failed("proof not sent");
        // The proof is checked on the app's main queue: ask until a gated request is answered.
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (!link->send(M::requestList(ListKind::switchableApps))) return failed("the app closed the link");
            const auto answer = link->receiveMatching(
                [&](const M& m) {
                    if (seen) seen(m);
                    return m.kind() == Kind::listPayload;
                },
                0.5);
            if (answer) return link;
        }
        return failed("the gate did not open");
    }

    // A file sent as the tablet sends one (its begin with `header`'s name, type and sender, its
    // chunks, its end), then waited for in the inbox; false (`problem` says why) when it did not
    // land within 30 s.
    bool sendFile(TabletTestPeer& link, TransferPacket header, const std::string& bytes) {
        using M = LumaroMessage;
        header.op = TransferOp::fileBegin;
        header.totalBytes = static_cast<int64_t>(bytes.size());
        if (!link.send(M::transfer(header, {}))) return fail("file begin not sent");
        constexpr auto kChunk = static_cast<size_t>(TransferLimits::chunkBytes);
        for (size_t at = 0; at < bytes.size(); at += kChunk) {
            const size_t n = std::min(kChunk, bytes.size() - at);
            TransferPacket piece;
            piece.op = TransferOp::fileChunk;
            piece.id = header.id;
            piece.senderName = header.senderName;
            piece.source = header.source;
            piece.sentAt = header.sentAt;
            piece.offset = static_cast<int64_t>(at);
            piece.chunkBytes = static_cast<int64_t>(n);
            if (!link.send(M::transfer(piece, platform::Bytes(bytes.begin() + at, bytes.begin() + at + n))))
                return fail("chunk not sent");
        }
        auto end = header;
        end.op = TransferOp::fileEnd;
        if (!link.send(M::transfer(end, {}))) return fail("file end not sent");
        const std::string saved = home_ / ("Downloads/Corvix/" + header.fileName);
        return waitFor([&] { return platform::files::readFile(saved, 1u << 20).value_or("").size() == bytes.size(); },
                       30) ||
               fail("the file " + header.fileName + " did not land");
    }

    const TempHome& home() const { return home_; }

    static bool waitFor(const std::function<bool()>& done, double seconds) {
        return lumaro::test::eventually(done, seconds, std::chrono::milliseconds(50));
    }

private:
    bool fail(const std::string& what) {
        problem = what;
        return false;
    }
    std::unique_ptr<TabletTestPeer> failed(const std::string& what) {
        problem = what;
        return nullptr;
    }

    std::string binary_;
    std::string display_;
    TempHome home_;
    TabletIdentity tablet_;
    uint16_t port_ = 0;
};

// A packet as the tablet sends it.
inline TransferPacket packet(TransferOp op, const std::string& id) {
    TransferPacket p;
    p.op = op;
    p.id = id;
    p.senderName = "Test iPad";
    p.source = "ipad";
    // Stamped now, as the tablet's clock does: the transcript keeps the newest by this time.
    p.sentAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return p;
}

// A whole number a soak run sets through the environment, else `fallback`.
inline int envNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}
