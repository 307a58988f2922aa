#include "app/TransferAssembly.h"

#include <string>

#include "app/AssemblySupport.h"
#include "app/TransferHubLinks.h"
#include "core/log/LumaroGestureLog.h"
#include "input/gestures/SystemGestureController.h"
#include "platform/Clock.h"
#include "platform/Pasteboard.h"
#include "platform/RandomSource.h"
#include "platform/linux/DesktopWorkspaceFiles.h"
#include "platform/linux/qt/QtImageConverter.h"
#include "transfer/clipboard/MacClipboardHistory.h"
#include "transfer/store/MacTransferStore.h"
#include "trust/DeviceIdentity.h"

namespace assembly {

std::shared_ptr<MacTransferStore> assembleTransfer(platform::Runtime& runtime, HubServices& services,
                                                   std::shared_ptr<SystemGestureController> gestures,
                                                   std::shared_ptr<const MacTransferWindowState> windowState,
                                                   std::function<DeviceIdentity&()> identity) {
    // Transfers: the store reads images through Qt's image readers and shows files through the
    // desktop; it is given the hub once the hub exists (start-up step 5).
    MacTransferStore::Environment env{runtime.clock, runtime.executor, runtime.settings,
                                      platform::SystemRandom::shared(), std::move(windowState)};
    env.images = std::make_shared<platform::QtImageConverter>();
    auto files =
        std::make_shared<platform::DesktopWorkspaceFiles>(runtime.processes, runtime.executor, runtime.settings);
    env.files = files;
    // The Mac sends under its identity's name, the one its greetings carry; the identity is
    // made here if the menu bar has not made it yet.
    env.deviceName = [identity = std::move(identity)] {
        return MacTransferStore::deviceName(identity().displayName());
    };
    const auto store = MacTransferStore::make(std::move(env));
    // The desktop's tool could not show or open a file: the store says so.
    files->setFailureHandler([weak = std::weak_ptr<MacTransferStore>(store)](bool revealing, const std::string& tool,
                                                                             const std::string& path,
                                                                             const std::string& why) {
        if (auto self = weak.lock()) self->workspaceFailed(revealing, tool, path, why);
    });
    services.transferStore = store;
    // Pasting into the transfer window reads the CLIPBOARD selection on a connection of its
    // own; without a display the pasteboard stays empty. The clipboard history polls the same
    // one; the paste shortcut it sends is the gesture controller's.
    {
        std::string reason;
        if (auto pasteboard = assembly::desktopPasteboard(&reason)) {
            store->setPasteboard(pasteboard);
            // A picked text is pasted where the user works, by the gesture chord.
            const auto paste = [gestures] {
                if (gestures) gestures->paste();
            };
            auto clipboard = MacClipboardHistory::make({runtime.clock, runtime.executor, pasteboard, paste});
            services.clipboard = clipboard;
        } else {
            LumaroGestureLog::write("[传输] 没有可用的 X 显示（" + reason + "），剪贴板读不了");
        }
    }
    return store;
}

void giveTransferStoreTheHub(MacTransferStore& store, std::weak_ptr<MacServerManager> hub) {
    // The store holds the hub weakly; leftovers of an interrupted receive are cleared at start.
    store.setLinks(std::make_shared<HubTransferLinks>(std::move(hub)));
    store.start();
}

}  // namespace assembly
