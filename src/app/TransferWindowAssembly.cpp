/*
 * Builds the transfer window's controller by filling an environment of callbacks, then connects it
 * to two parties that call back into it: the touch path, through one process-wide seam, and the
 * store, through its lower-behind hook. Both hold the controller weakly, so the caller must keep
 * the returned pointer or the window's touch and lowering calls turn into no-ops. The callbacks
 * look up the hub, pairing and app lists when asked rather than during installation. Runtime and
 * executor are captured by reference and must outlive the callbacks and any launch still queued.
 */
#include "app/TransferWindowAssembly.h"

#include <QMimeDatabase>
#include <QString>

#include <mutex>

#include "app/MenuBarController.h"
#include "app/TransferHubLinks.h"
#include "core/log/LumaroGestureLog.h"
#include "input/system/MacWindowGrab.h"
#include "net/MacAppLists.h"
#include "net/MacServerManager.h"
#include "platform/Files.h"
#include "platform/Runtime.h"
#include "platform/linux/DesktopWorkspaceFiles.h"
#include "platform/linux/qt/QtImageDecoder.h"
#include "seams/TransferLinks.h"
#include "transfer/store/MacTransferStore.h"
#include "trust/MacPairingCoordinator.h"
#include "ui/transfer/TransferShareTargets.h"
#include "ui/transfer/TransferThumbnailCache.h"
#include "ui/transfer/TransferWindowController.h"
#include "ui/transfer/qt/QtTransferPanelHost.h"

namespace {

// Forwards to the app's controller once it is installed; before that no window is under a finger.
class TouchSeam final : public TransferWindowControllerSeam {
public:
    // A later attach replaces the earlier controller; calls already forwarding keep the one they
    // locked.
    void attach(std::weak_ptr<TransferWindowController> controller) {
        std::lock_guard lock(mutex_);
        controller_ = std::move(controller);
    }

    // False without a controller, so the touch is treated as being outside the transfer window.
    bool isOverTransferWindow(platform::Point global) override {
        auto c = controller();
        return c && c->isOverTransferWindow(global);
    }
    void beginTranscriptScroll() override {
        if (auto c = controller()) c->beginTranscriptScroll();
    }
    void scrollTranscript(double dy) override {
        if (auto c = controller()) c->scrollTranscript(dy);
    }
    void endTranscriptScroll() override {
        if (auto c = controller()) c->endTranscriptScroll();
    }

private:
    // The mutex covers only the lookup and is released before the call is forwarded. It is not
    // recursive, so holding it during the call would deadlock if the controller came back into
    // this seam.
    std::shared_ptr<TransferWindowController> controller() {
        std::lock_guard lock(mutex_);
        return controller_.lock();
    }

    std::mutex mutex_;
    // The app keeps the controller; the touch path only forwards to it.
    std::weak_ptr<TransferWindowController> controller_;
};

// One seam for the whole process, made on first use. The touch path can take it before the window
// is installed, and a later attach still reaches the same object.
std::shared_ptr<TouchSeam> touchSeam() {
    static auto seam = std::make_shared<TouchSeam>();
    return seam;
}

}  // namespace

std::shared_ptr<TransferWindowControllerSeam> transferWindowTouchSeam() { return touchSeam(); }

std::shared_ptr<TransferWindowController> installTransferWindow(TransferWindowNeighbours neighbours) {
    auto& runtime = neighbours.runtime;
    auto& executor = neighbours.executor;
    auto store = neighbours.store;
    auto files = std::make_shared<platform::DesktopWorkspaceFiles>(runtime.processes, executor, runtime.settings);
    // Opening the inbox reports a failure like the store's own opens.
    files->setFailureHandler([weak = std::weak_ptr<MacTransferStore>(store)](bool revealing, const std::string& tool,
                                                                             const std::string& path,
                                                                             const std::string& why) {
        if (auto self = weak.lock()) self->workspaceFailed(revealing, tool, path, why);
    });
    // The pictures the transcript and the tray show, decoded off the main queue once.
    const auto thumbnails = TransferThumbnailCache::make({&executor, std::make_shared<platform::QtImageDecoder>()});

    // The callbacks below copy the shared pointers and getters they need, because the neighbours
    // parameter is gone once this function returns.
    TransferWindowController::Environment env{neighbours.windowState};
    env.clock = &runtime.clock;
    env.executor = &executor;
    env.settings = &runtime.settings;
    env.notifications = &runtime.notifications;
    env.store = store;
    env.host = std::make_shared<lumaro::qt::QtTransferPanelHost>();
    env.thumbnails = [thumbnails] { return thumbnails; };
    // The menu bar is captured as a raw pointer here and in the next callback, so it must outlive
    // the controller; null makes this one do nothing.
    env.dismissMenuBarPanel = [menuBar = neighbours.menuBar] {
        if (menuBar) menuBar->dismissPanelForExternalWindow();
    };
    env.menuBarStrip = [menuBar = neighbours.menuBar]() -> std::optional<platform::Rect> {
        if (!menuBar) return std::nullopt;
        return menuBar->statusWindowFrame();
    };
    // Without a window grab the stacking order is unknown, and the answer is a fixed "other"
    // result.
    env.zOrderHit = [grab = neighbours.windowGrab](platform::Point p) {
        return grab ? grab->zOrderHit(p) : OwnWindowZOrderPolicy::Result::other(false);
    };
    // Collects the distinct MIME types in first-seen order, so two PNG files and one PDF ask for
    // two types, not three. The app scan runs on each ask; once the app lists are gone, the answer
    // is an empty list.
    env.shareTargets = [appLists = neighbours.appLists](const std::vector<std::string>& paths) {
        std::vector<std::string> types;
        QMimeDatabase mimes;
        for (const auto& path : paths) {
            const auto type = mimes.mimeTypeForFile(QString::fromStdString(path)).name().toStdString();
            if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
        }
        auto lists = appLists.lock();
        return lists ? transfer_share::targetsFor(types, lists->scanInstalledApps())
                     : std::vector<TransferPanelHost::ShareTarget>{};
    };
    // Binds to the executor the neighbours refer to, not to the parameter itself, so the reference
    // stays valid after this function returns.
    env.launch = [&executor = neighbours.executor, &processes = runtime.processes](
                     const std::string& entry, const std::vector<std::string>& paths) {
        auto arguments = transfer_share::launchArguments(entry, paths);
        // The process run is waited for, up to its timeout, so it goes to a utility queue and the
        // caller returns at once.
        executor.globalQueue(platform::Priority::utility).async([&processes, arguments = std::move(arguments)] {
            platform::ProcessRequest request;
            // Copied rather than moved, because the failure message below still reads the
            // arguments.
            request.arguments = arguments;
            request.timeoutSeconds = 10;
            const auto result = processes.run(request);
            if (!result.succeeded()) {
                // Reads the third argument with a checked access, so the launch arguments must
                // number at least three. The reason is the exit code if the process started, and
                // the launch error if it did not.
                LumaroGestureLog::write(
                    "📮 传输窗：分享没能启动「" + arguments.at(2) + "」：" +
                    (result.launched ? "exit " + std::to_string(result.exitCode) : result.launchError));
            }
        });
    };
    const auto hub = neighbours.hub;
    // The hub's links are looked up on each ask, as the hub comes up after the window.
    const auto hubLinks = [hub] { return HubTransferLinks(hub().weak_from_this()); };
    // The getter is called on each ask and yields a reference, so the hub must exist by the time
    // the window first asks.
    env.primaryConnected = [hub] { return hub().state().get().kind() == ConnectionState::Case::connected; };
    env.lastPeerModel = [pairing = neighbours.pairing] { return pairing().lastPeerModel(); };
    env.secondaryReady = [hubLinks] { return hubLinks().secondaryReady(); };
    env.secondaryModel = [hubLinks] { return hubLinks().secondaryModel(); };
    // The folder is created first, so opening the inbox works before anything has been received.
    // Capturing the files object keeps it, and its failure handler, alive after installation.
    env.openInbox = [files] {
        const auto inbox = MacTransferStore::inboxDirectory();
        platform::files::createDirectories(inbox);
        files->openFile(inbox);
    };
    auto controller = TransferWindowController::make(std::move(env));
    touchSeam()->attach(controller);
    std::weak_ptr<TransferWindowController> weak = controller;
    // Weak because the controller's environment was given the store: a strong capture could keep
    // the two alive through each other.
    store->setLowerBehind([weak] {
        if (auto c = weak.lock()) c->lowerBehind();
    });
    return controller;
}
