#include "app/TransferWindowAssembly.h"

#include <QMimeDatabase>
#include <QString>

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
#include "transfer/store/MacTransferStore.h"
#include "transfer/store/TransferLinks.h"
#include "trust/MacPairingCoordinator.h"
#include "ui/transfer/TransferShareTargets.h"
#include "ui/transfer/TransferThumbnailCache.h"
#include "ui/transfer/TransferWindowController.h"
#include "ui/transfer/qt/QtTransferPanelHost.h"

namespace {

// Forwards to the app's controller while there is one; before that no window is under a finger.
class TouchSeam final : public TransferWindowControllerSeam {
public:
    bool isOverTransferWindow(platform::Point global) override {
        auto controller = TransferWindowController::shared();
        return controller && controller->isOverTransferWindow(global);
    }
    void beginTranscriptScroll() override {
        if (auto controller = TransferWindowController::shared()) controller->beginTranscriptScroll();
    }
    void scrollTranscript(double dy) override {
        if (auto controller = TransferWindowController::shared()) controller->scrollTranscript(dy);
    }
    void endTranscriptScroll() override {
        if (auto controller = TransferWindowController::shared()) controller->endTranscriptScroll();
    }
};

HubTransferLinks hubLinks() { return HubTransferLinks(MacServerManager::shared().weak_from_this()); }

}  // namespace

std::shared_ptr<TransferWindowControllerSeam> transferWindowTouchSeam() {
    static auto seam = std::make_shared<TouchSeam>();
    return seam;
}

void installTransferWindow(platform::Executor& executor, std::weak_ptr<MacAppLists> appLists) {
    if (TransferWindowController::shared()) return;
    auto& runtime = platform::Runtime::shared();
    auto store = MacTransferStore::sharedPointer();
    auto files = std::make_shared<platform::DesktopWorkspaceFiles>(runtime.processes, executor, runtime.settings);
    // Opening the inbox reports a failure like the store's own opens.
    files->setFailureHandler([weak = std::weak_ptr<MacTransferStore>(store)](bool revealing, const std::string& tool,
                                                                             const std::string& path,
                                                                             const std::string& why) {
        if (auto self = weak.lock()) self->workspaceFailed(revealing, tool, path, why);
    });
    if (!TransferThumbnailCache::shared()) {
        TransferThumbnailCache::setShared(
            TransferThumbnailCache::make({&executor, std::make_shared<platform::QtImageDecoder>()}));
    }

    TransferWindowController::Environment env;
    env.clock = &runtime.clock;
    env.executor = &executor;
    env.settings = &runtime.settings;
    env.notifications = &runtime.notifications;
    env.store = store;
    env.host = std::make_shared<lumaro::qt::QtTransferPanelHost>();
    env.dismissMenuBarPanel = [] {
        if (MenuBarController::hasShared()) MenuBarController::shared().dismissPanelForExternalWindow();
    };
    env.menuBarStrip = []() -> std::optional<platform::Rect> {
        if (!MenuBarController::hasShared()) return std::nullopt;
        return MenuBarController::shared().statusWindowFrame();
    };
    env.zOrderHit = [](platform::Point p) {
        auto grab = MacWindowGrab::shared();
        return grab ? grab->zOrderHit(p) : OwnWindowZOrderPolicy::Result::other(false);
    };
    env.shareTargets = [appLists](const std::vector<std::string>& paths) {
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
    env.launch = [&executor](const std::string& entry, const std::vector<std::string>& paths) {
        auto arguments = transfer_share::launchArguments(entry, paths);
        executor.globalQueue(platform::Priority::utility).async([arguments = std::move(arguments)] {
            platform::ProcessRequest request;
            request.arguments = arguments;
            request.timeoutSeconds = 10;
            const auto result = platform::Runtime::shared().processes.run(request);
            if (!result.succeeded()) {
                LumaroGestureLog::write(
                    "📮 传输窗：分享没能启动「" + arguments.at(2) + "」：" +
                    (result.launched ? "exit " + std::to_string(result.exitCode) : result.launchError));
            }
        });
    };
    env.primaryConnected = [] {
        return MacServerManager::shared().state().get().kind() == ConnectionState::Case::connected;
    };
    env.lastPeerModel = [] { return MacPairingCoordinator::shared().lastPeerModel(); };
    env.secondaryReady = [] { return hubLinks().secondaryReady(); };
    env.secondaryModel = [] { return hubLinks().secondaryModel(); };
    env.openInbox = [files] {
        const auto inbox = MacTransferStore::inboxDirectory();
        platform::files::createDirectories(inbox);
        files->openFile(inbox);
    };
    auto controller = TransferWindowController::make(std::move(env));
    TransferWindowController::setShared(controller);
    std::weak_ptr<TransferWindowController> weak = controller;
    store->setLowerBehind([weak] {
        if (auto c = weak.lock()) c->lowerBehind();
    });
}
