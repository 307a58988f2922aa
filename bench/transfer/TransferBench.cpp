// A file from the tablet to the Mac's inbox over loopback TCP, through the hub, its dispatcher
// and the transfer store on the real executor, against the same frames written to a plain
// loopback socket whose reader only counts them; and a file staged on the Mac and sent to the
// tablet, as the transfer window's send does it; and twenty large pictures, for the memory their
// previews hold; and the heavy bursts of texts a tablet sends after a time offline, for how long
// they hold up the main queue. The counters give each throughput and how far
// the process's peak memory grew while the store received or sent (run one at a time with
// --benchmark_filter for that figure: the peak only grows). The size is 1 GiB unless
// LUMARO_TRANSFER_BENCH_BYTES says otherwise. Sending is paced as the store paces it, about
// 4 MB/s.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "app/TransferHubLinks.h"
#include "core/protocol/MessageCodec.h"
#include "net/HubFakes.h"
#include "net/LoopbackTabletHub.h"
#include "net/MacInboundDispatcher.h"
#include "net/MacServerManager.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/AsioNetwork.h"
#include "platform/sim/SimBonjourPublisher.h"
#include "support/MainQueueGaps.h"
#include "support/ResidentMemory.h"
#include "support/TabletTestPeer.h"
#include "support/TempHome.h"
#include "support/TestGestureLog.h"
#include "transfer/store/MacTransferStore.h"
#include "transfer/wire/TransferLimits.h"

namespace {

int64_t fileBytes() {
    if (const char* text = std::getenv("LUMARO_TRANSFER_BENCH_BYTES")) {
        const long long n = std::atoll(text);
        if (n > 0 && n <= TransferLimits::maxFileBytes) return n;
    }
    return TransferLimits::maxFileBytes;
}

double peakRSSMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The frames of one file, made batch by batch so that they never sit in memory whole.
class FileFrames {
public:
    FileFrames(std::string id, int64_t size, std::string name = "bench.bin",
               std::string mime = "application/octet-stream")
        : id_(std::move(id)), size_(size), name_(std::move(name)), mime_(std::move(mime)), chunk_(49'152) {
        for (size_t i = 0; i < chunk_.size(); ++i) chunk_[i] = static_cast<uint8_t>(i * 31);
    }
    // The next frames, about `limit` bytes of them; empty once the fileEnd is out.
    platform::Bytes next(size_t limit = 4u << 20) {
        platform::Bytes out;
        if (state_ == 0) {
            MessageCodec::encode(LumaroMessage::transfer(edge(TransferOp::fileBegin), {}), out);
            state_ = 1;
        }
        while (state_ == 1 && out.size() < limit) {
            if (offset_ >= size_) {
                MessageCodec::encode(LumaroMessage::transfer(edge(TransferOp::fileEnd), {}), out);
                state_ = 2;
                break;
            }
            const int64_t n = std::min<int64_t>(49'152, size_ - offset_);
            TransferPacket p = packet(TransferOp::fileChunk);
            p.offset = offset_;
            p.chunkBytes = n;
            MessageCodec::encode(LumaroMessage::transfer(p, platform::Bytes(chunk_.begin(), chunk_.begin() + n)), out);
            offset_ += n;
        }
        return out;
    }

private:
    TransferPacket packet(TransferOp op) const {
        TransferPacket p;
        p.op = op;
        p.id = id_;
        p.senderName = "Bench iPad";
        p.source = "ipad";
        p.sentAt = 1'700'000'000;
        return p;
    }
    TransferPacket edge(TransferOp op) const {
        TransferPacket p = packet(op);
        p.fileName = name_;
        p.mimeType = mime_;
        p.totalBytes = size_;
        return p;
    }
    std::string id_;
    int64_t size_;
    std::string name_;
    std::string mime_;
    platform::Bytes chunk_;
    int64_t offset_ = 0;
    int state_ = 0;
};

struct StoreOnLoopback {
    TempHome home;
    platform::AsioExecutor executor{2};
    TestGestureLog gestureLog{home.path(), platform::RealClock::shared(), executor};
    platform::MemorySettings settings;
    platform::AsioNetworkStack network;
    platform::SimBonjourPublisher bonjour;
    RecordingHubServices fakes;
    std::thread mainThread;
    std::shared_ptr<MacTransferStore> store;
    std::shared_ptr<MacServerManager> hub;
    std::shared_ptr<MacInboundDispatcher> dispatcher;
    std::unique_ptr<TabletTestPeer> tablet;

    StoreOnLoopback() {
        mainThread = std::thread([this] { executor.runMain(); });
        fakes.pairing->allows = true;
        fakes.pairing->transfers = true;
        settings.setString("lm.transfer.consent", "enabled");
        MacTransferStore::Environment storeEnv{platform::RealClock::shared(), executor, settings,
                                               platform::SystemRandom::shared(),
                                               std::make_shared<MacTransferWindowState>()};
        storeEnv.inboxDirectory = home / "Downloads/Corvix";
        store = MacTransferStore::make(std::move(storeEnv));
        auto services = fakes.services();
        services.transferStore = store;
        hub = makeLoopbackHub(platform::RealClock::shared(), executor, network, bonjour, std::move(services),
                              home.path());
        dispatcher = MacInboundDispatcher::install(hub);
        tablet = TabletTestPeer::connect(startHubOnMainQueue(*hub, executor));
        store->setLinks(std::make_shared<HubTransferLinks>(hub));
    }
};

StoreOnLoopback& world() {
    static auto* w = new StoreOnLoopback();  // torn down with the process
    return *w;
}

void BM_TabletToMacFile(benchmark::State& state) {
    auto& w = world();
    const int64_t size = fileBytes();
    const double rssBefore = peakRSSMiB();
    int run = 0;
    for (auto _ : state) {
        const size_t before = w.store->items().get().size();
        FileFrames frames("BENCH-" + std::to_string(run++), size);
        for (auto batch = frames.next(); !batch.empty(); batch = frames.next()) {
            if (!w.tablet || !w.tablet->sendRaw(batch)) {
                state.SkipWithError("the hub closed the link");
                return;
            }
        }
        while (w.store->items().get().size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.PauseTiming();
        const auto saved = w.store->items().get().back().fileURL();
        if (!saved || platform::files::fileSize(*saved) != static_cast<uint64_t>(size)) {
            state.SkipWithError("the file did not arrive whole");
            return;
        }
        platform::files::removeFile(*saved);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peakRSSGrowthMiB"] = peakRSSMiB() - rssBefore;
}

// A file staged and sent from the Mac, read by the tablet to its end; the store reads it chunk by
// chunk on its send queue, so memory stays flat however large the file.
void BM_StagedMacToTabletFile(benchmark::State& state) {
    auto& w = world();
    const int64_t size = fileBytes();
    const std::string path = w.home / "outgoing.bin";
    {
        // A file of that length whose pages are made as they are read.
        platform::files::atomicWrite(path, "x");
        if (::truncate(path.c_str(), size) != 0) {
            state.SkipWithError("no file to send");
            return;
        }
    }
    const double rssBefore = peakRSSMiB();
    for (auto _ : state) {
        bool staged = false;
        w.executor.mainQueue().sync([&] {
            staged = w.store->stageFile(path);
            if (staged) w.store->sendStaged("");
        });
        if (!staged) {
            state.SkipWithError("the store did not stage the file");
            return;
        }
        int64_t received = 0;
        for (bool ended = false; !ended;) {
            auto message = w.tablet->receive(30);
            if (!message) {
                state.SkipWithError("the tablet heard nothing for 30 s");
                return;
            }
            const auto* transfer = message->as<TransferMessage>();
            if (!transfer) continue;
            if (transfer->packet.op == TransferOp::fileChunk) received += static_cast<int64_t>(transfer->body.size());
            ended = transfer->packet.op == TransferOp::fileEnd;
        }
        if (received != size) {
            state.SkipWithError("the file did not arrive whole");
            return;
        }
    }
    platform::files::removeFile(path);
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peakRSSGrowthMiB"] = peakRSSMiB() - rssBefore;
}

using lumaro::test::residentMiB;

// Twenty pictures of 30 MiB from the tablet through the real receive path, while copies of the
// item list are held as the window and the history snapshot hold them. The counters give how far
// the resident memory grew, the preview bytes held under the budget, and their ratio (at most
// 1.25 is the aim: each preview's bytes held once, and no more than the budget in all). Under
// the address sanitizer run it with ASAN_OPTIONS=quarantine_size_mb=0, or the freed previews
// wait in its quarantine and count as growth.
void BM_TwentyPicturesOf30MiB(benchmark::State& state) {
    auto& w = world();
    constexpr int kPictures = 20;
    constexpr int64_t kBytes = 30 << 20;
    double growth = 0;
    double held = 0;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.executor.mainQueue().sync([&] { w.store->clearAll(); });
        const double before = residentMiB();
        const size_t heldBefore = TransferPreview::heldBytes();
        state.ResumeTiming();
        std::vector<std::vector<MacTransferItem>> windowCopies;
        for (int i = 0; i < kPictures; ++i) {
            const std::string id = "PIC-" + std::to_string(run) + "-" + std::to_string(i);
            FileFrames frames(id, kBytes, "picture-" + std::to_string(i) + ".png", "image/png");
            for (auto batch = frames.next(); !batch.empty(); batch = frames.next()) {
                if (!w.tablet || !w.tablet->sendRaw(batch)) {
                    state.SkipWithError("the hub closed the link");
                    return;
                }
            }
            const auto arrived = [&] {
                const auto items = w.store->items().get();
                return !items.empty() && items.back().id == id;
            };
            while (!arrived()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The window's copy of the list, as each publication hands it one.
            windowCopies.push_back(w.store->items().get());
        }
        state.PauseTiming();
        growth = residentMiB() - before;
        held = static_cast<double>(TransferPreview::heldBytes() - heldBefore) / (1024.0 * 1024.0);
        for (const auto& item : w.store->items().get()) {
            if (const auto url = item.fileURL()) platform::files::removeFile(*url);
        }
        ++run;
        state.ResumeTiming();
    }
    state.counters["residentGrowthMiB"] = growth;
    state.counters["previewHeldMiB"] = held;
    state.counters["growthToHeld"] = held > 0 ? growth / held : 0;
    state.counters["budgetMiB"] = static_cast<double>(TransferPreview::budgetBytes >> 20);
}

// A burst a tablet sends after a time offline, written at once on loopback through the hub and
// the store, while a main-queue timer notes its longest wait (the aim: never over 250 ms). The
// burst is framed before the watch begins; each iteration ends when its newest item is placed.
void heavyBurst(benchmark::State& state, const std::function<platform::Bytes(const std::string&)>& frames,
                const std::string& newest) {
    auto& w = world();
    // A trusted link carries large frames from the hub's next liveness tick on.
    for (;;) {
        const auto link = w.hub->primaryConnection();
        if (link && link->maxFrameLength() == MessageAccumulator::kMaxFrameLength) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    double longest = 0;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.executor.mainQueue().sync([&] { w.store->clearAll(); });
        const std::string prefix = "R" + std::to_string(run++) + "-";
        const auto bytes = frames(prefix);
        lumaro::test::MainQueueGaps gaps(w.executor.mainQueue());
        state.ResumeTiming();
        if (!w.tablet || !w.tablet->sendRaw(bytes)) {
            state.SkipWithError("the hub closed the link");
            return;
        }
        const auto placed = [&] {
            const auto items = w.store->items().get();
            return !items.empty() && items.back().id == prefix + newest;
        };
        while (!placed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        longest = std::max(longest, 1000.0 * gaps.longest());
    }
    state.counters["mainQueueLongestGapMs"] = longest;
    state.counters["gapToAim"] = longest / 250.0;
}

// 5,000 texts as one write, as a tablet flushing its outbox sends them.
void BM_FiveThousandTextsInOneWrite(benchmark::State& state) {
    heavyBurst(
        state,
        [](const std::string& prefix) {
            platform::Bytes all;
            const double now = platform::RealClock::shared().wallTime();
            for (int i = 0; i < 5'000; ++i) {
                TransferPacket text;
                text.op = TransferOp::text;
                text.id = prefix + std::to_string(i);
                text.senderName = "Bench iPad";
                text.source = "ipad";
                text.sentAt = now - 5'000 + i;
                text.text = "第 " + std::to_string(i) + " 条";
                MessageCodec::encode(LumaroMessage::transfer(text, {}), all);
            }
            return all;
        },
        "4999");
}

// One history batch of 20,000 entries, of which the store merges the newest 500.
void BM_TwentyThousandEntrySyncBatch(benchmark::State& state) {
    heavyBurst(
        state,
        [](const std::string& prefix) {
            TransferSyncPacket batch;
            batch.op = TransferSyncOp::batch;
            const double now = platform::RealClock::shared().wallTime();
            for (int i = 0; i < 20'000; ++i) {
                batch.entries.push_back(
                    {prefix + std::to_string(i), now - 40'000 + i, "ipad", "离线的第 " + std::to_string(i) + " 条"});
            }
            batch.count = static_cast<int64_t>(batch.entries.size());
            batch.newestAt = batch.entries.back().at;
            return MessageCodec::encode(LumaroMessage::transferSync(batch));
        },
        "19999");
}

// The same frames into a socket on loopback whose reader only drains them.
void BM_RawLoopbackTCP(benchmark::State& state) {
    const int64_t size = fileBytes();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("no loopback socket");
        ::close(listener);
        return;
    }
    const int writer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("no loopback connection");
        ::close(writer);
        ::close(listener);
        return;
    }
    const int reader = ::accept(listener, nullptr, nullptr);
    std::atomic<uint64_t> drained{0};
    std::thread drain([&] {
        std::vector<uint8_t> buffer(1 << 20);
        ssize_t n;
        while ((n = ::read(reader, buffer.data(), buffer.size())) > 0) drained += static_cast<uint64_t>(n);
    });
    uint64_t written = 0;
    for (auto _ : state) {
        FileFrames frames("RAW", size);
        for (auto batch = frames.next(); !batch.empty(); batch = frames.next()) {
            size_t sent = 0;
            while (sent < batch.size()) {
                const ssize_t n = ::write(writer, batch.data() + sent, batch.size() - sent);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            written += sent;
        }
        while (drained.load() < written) std::this_thread::yield();
    }
    ::shutdown(writer, SHUT_WR);
    drain.join();
    ::close(writer);
    ::close(reader);
    ::close(listener);
    state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_RawLoopbackTCP)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TabletToMacFile)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StagedMacToTabletFile)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TwentyPicturesOf30MiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FiveThousandTextsInOneWrite)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TwentyThousandEntrySyncBatch)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
