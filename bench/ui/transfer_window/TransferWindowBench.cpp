// The transfer window's transcript with 10,000 items, one in ten a PNG picture of 1000 × 750,
// handed to the transcript model directly (the store itself keeps 100), on Qt's off-screen
// platform with the real panel, list view, delegate and thumbnail decoder. Measured: show to the
// transcript's first paint (target under 150 ms), one appended item to its painted row (under
// 2 ms), a page scrolled and painted while thumbnails decode (under 16 ms), and how far the
// resident memory grew beyond the items' own bytes and the cached thumbnails (under 32 MiB).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Notifications.h"
#include "platform/Settings.h"
#include "platform/linux/AsioExecutor.h"
#include "platform/linux/qt/QtImageDecoder.h"
#include "platform/linux/qt/QtMainQueue.h"
#include "platform/sim/SimulatedRandom.h"
#include "transfer/store/MacTransferStore.h"
#include "ui/transfer/TransferThumbnailCache.h"
#include "ui/transfer/TransferWindowController.h"
#include "ui/transfer/qt/QtTransferPanelHost.h"
#include "ui/transfer/qt/TranscriptView.h"
#include "ui/transfer/qt/TransferPanel.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Live memory only: freed heap pages go back first.
double rssMiB() {
    ::malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

platform::Bytes picture(int seed) {
    QImage image(1000, 750, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor::fromHsv((seed * 37) % 360, 160, 200));
    p.setPen(QPen(QColor(250, 250, 250), 40));
    p.drawLine(0, 750, 1000, 0);
    p.drawEllipse(QPoint(200 + seed % 600, 375), 120, 120);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return platform::Bytes(bytes.begin(), bytes.end());
}

// Counts the transcript viewport's paints and how long each took.
class PaintWatch final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        const auto start = Clock::now();
        static_cast<QWidget*>(watched)->removeEventFilter(this);
        QCoreApplication::sendEvent(watched, event);
        static_cast<QWidget*>(watched)->installEventFilter(this);
        lastMs = msSince(start);
        ++paints;
        return true;
    }
    int paints = 0;
    double lastMs = 0;
};

bool runUntil(const std::function<bool()>& done, double seconds = 10) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void TranscriptWithTenThousandItems(benchmark::State& state) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char home[] = "/tmp/lumaro-transfer-bench-XXXXXX";
    if (!::mkdtemp(home)) return state.SkipWithError("no temporary folder");
    ::setenv("HOME", home, 1);
    static int argc = 1;
    static char arg0[] = "transfer_window_bench";
    static char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);

    auto mainQueue = std::make_shared<platform::qt::QtMainQueue>();
    platform::AsioExecutor executor(2, mainQueue);
    platform::NotificationCenter notifications(executor.mainQueue());
    platform::MemorySettings settings;
    settings.setString("lm.transfer.consent", "enabled");
    platform::SimulatedRandom random;
    // The window sets the open state the store reads, as in the app.
    const auto windowState = std::make_shared<MacTransferWindowState>();
    MacTransferStore::Environment storeEnv{platform::RealClock::shared(), executor, settings, random, windowState};
    storeEnv.inboxDirectory = std::string(home) + "/Downloads/Corvix";
    storeEnv.historyDirectory = std::string(home) + "/history";
    storeEnv.temporaryDirectory = std::string(home) + "/tmp";
    platform::files::createDirectories(storeEnv.temporaryDirectory);
    auto store = MacTransferStore::make(std::move(storeEnv));
    auto thumbnails = TransferThumbnailCache::make({&executor, std::make_shared<platform::QtImageDecoder>()});
    auto host = std::make_shared<lumaro::qt::QtTransferPanelHost>(home);
    TransferWindowController::Environment env{windowState};
    env.clock = &platform::RealClock::shared();
    env.executor = &executor;
    env.settings = &settings;
    env.notifications = &notifications;
    env.store = store;
    env.host = host;
    env.thumbnails = [thumbnails] { return thumbnails; };
    auto controller = TransferWindowController::make(std::move(env));

    // The items: nine texts of varying length, then a picture, ten thousand in all.
    const double rssBefore = rssMiB();
    auto items = std::make_shared<std::vector<MacTransferItem>>();
    items->reserve(10'001);
    const double now = platform::RealClock::shared().wallTime();
    double itemBytes = 0;
    std::vector<platform::Bytes> pictures;
    for (int i = 0; i < 8; ++i) pictures.push_back(picture(i));
    for (int i = 0; i < 10'000; ++i) {
        const double at = now - 10'000 * 30 + i * 30;
        const auto source = i % 3 == 0 ? TransferSourceDevice::mac : TransferSourceDevice::ipad;
        MacTransferItem item{"item-" + std::to_string(i), MacTransferItem::Text{}, source == TransferSourceDevice::mac,
                             at, source};
        if (i % 10 == 9) {
            item.body = MacTransferItem::Image{pictures[static_cast<size_t>(i / 10) % pictures.size()], std::nullopt};
            itemBytes += static_cast<double>(std::get<MacTransferItem::Image>(item.body).preview.size());
        } else {
            std::string text = "第 " + std::to_string(i) + " 条消息";
            if (i % 4 == 1) text += "，顺便把下午的会议纪要和报价单一起发过来，谢谢";
            if (i % 7 == 3) text += "\n第二行";
            itemBytes += static_cast<double>(text.size());
            item.body = MacTransferItem::Text{std::move(text)};
        }
        itemBytes += static_cast<double>(sizeof(MacTransferItem) + item.id.size());
        items->push_back(std::move(item));
    }
    const double rssItems = rssMiB();
    // What the headers alone cost: a cache of its own measures every picture once.
    double headersMs = 0;
    {
        auto probe = TransferThumbnailCache::make({&executor, std::make_shared<platform::QtImageDecoder>()});
        const auto start = Clock::now();
        for (const auto& item : *items) {
            if (const auto* image = std::get_if<MacTransferItem::Image>(&item.body))
                probe->measure(item, image->preview.bytes().get());
        }
        headersMs = msSince(start);
    }

    for (auto _ : state) {
        // Open: the panel is built, given the items, and the transcript paints.
        const auto openStart = Clock::now();
        controller->show();
        const double showMs = msSince(openStart);
        auto* panel = static_cast<lumaro::qt::TransferPanel*>(host->panel());
        if (!panel || !panel->transcript()) return state.SkipWithError("no panel");
        auto* view = panel->transcript();
        PaintWatch watch;
        view->viewport()->installEventFilter(&watch);
        const auto handStart = Clock::now();
        view->transcript().setItems(items);
        const double handMs = msSince(handStart);
        if (!runUntil([&] { return watch.paints > 0; })) return state.SkipWithError("never painted");
        const double openMs = msSince(openStart);
        const double firstPaintMs = watch.lastMs;
        if (std::getenv("LUMARO_BENCH_OPEN_ONLY")) {
            state.counters["open_to_first_paint_ms"] = openMs;
            break;
        }

        // Every row laid out afresh, as a change of width does.
        const auto relayoutStart = Clock::now();
        panel->resize(panel->width() + 1, panel->height());
        QCoreApplication::processEvents();
        view->executeDelayedItemsLayoutNow();
        const double relayoutMs = msSince(relayoutStart);

        // Let the visible thumbnails come in.
        runUntil([&] { return thumbnails->pendingCount() == 0; }, 5);

        // Appends: one item each, to its painted row.
        double appendWorst = 0, appendTotal = 0, modelTotal = 0, workWorst = 0, workTotal = 0;
        constexpr int appends = 20;
        // The transcript alone holds the items from here on, as it holds the store's.
        items.reset();
        for (int i = 0; i < appends; ++i) {
            auto next = std::make_shared<std::vector<MacTransferItem>>(view->transcript().items());
            next->push_back({"new-" + std::to_string(i), MacTransferItem::Text{"刚发来的 " + std::to_string(i)}, false,
                             now + i, TransferSourceDevice::ipad});
            const int paintsBefore = watch.paints;
            const auto start = Clock::now();
            const auto modelStart = Clock::now();
            view->transcript().setItems(next);
            const double modelMs = msSince(modelStart);
            modelTotal += modelMs;
            runUntil([&] { return watch.paints > paintsBefore; }, 2);
            // Our work: the model and layout, and painting the rows; the wait between them is
            // the window system's pacing of repaints.
            workWorst = std::max(workWorst, modelMs + watch.lastMs);
            workTotal += modelMs + watch.lastMs;
            const double ms = msSince(start);
            appendWorst = std::max(appendWorst, ms);
            appendTotal += ms;
            next.reset();
            // The scroll to the new row animates for 0.18 s; let it end before the next one.
            runUntil([&] { return !view->scrollAnimating(); }, 1);
        }

        // Pages scrolled upwards while their thumbnails decode.
        double pageWorst = 0, pageTotal = 0;
        int pages = 0;
        auto* bar = view->verticalScrollBar();
        for (int i = 0; i < 40 && bar->value() > 0; ++i) {
            const int paintsBefore = watch.paints;
            bar->setValue(bar->value() - bar->pageStep());
            runUntil([&] { return watch.paints > paintsBefore; }, 2);
            pageWorst = std::max(pageWorst, watch.lastMs);
            pageTotal += watch.lastMs;
            ++pages;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 16);
        }
        runUntil([&] { return thumbnails->pendingCount() == 0; }, 10);
        const double cacheMiB = static_cast<double>(thumbnails->count()) * 240 * 180 * 4 / (1024.0 * 1024.0);
        const double rssAfter = rssMiB();

        state.counters["open_to_first_paint_ms"] = openMs;
        state.counters["open_show_ms"] = showMs;
        state.counters["full_relayout_ms"] = relayoutMs;
        state.counters["headers_of_1000_pictures_ms"] = headersMs;
        state.counters["open_items_ms"] = handMs;
        state.counters["open_first_paint_ms"] = firstPaintMs;
        state.counters["append_worst_ms"] = appendWorst;
        state.counters["append_mean_ms"] = appendTotal / appends;
        state.counters["append_model_mean_ms"] = modelTotal / appends;
        state.counters["append_work_mean_ms"] = workTotal / appends;
        state.counters["append_work_worst_ms"] = workWorst;
        state.counters["page_paint_worst_ms"] = pageWorst;
        state.counters["page_paint_mean_ms"] = pages ? pageTotal / pages : 0;
        state.counters["thumbnails_cached"] = static_cast<double>(thumbnails->count());
        state.counters["rss_items_mib"] = rssItems - rssBefore;
        state.counters["item_bytes_mib"] = itemBytes / (1024.0 * 1024.0);
        state.counters["rss_beyond_items_and_cache_mib"] = rssAfter - rssItems - cacheMiB;
        view->viewport()->removeEventFilter(&watch);
    }
    controller->hide();
    QCoreApplication::processEvents();
    controller.reset();
    host.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

BENCHMARK(TranscriptWithTenThousandItems)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
