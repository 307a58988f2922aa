#include "platform/Runtime.h"

#include "platform/Files.h"
#include "platform/linux/AsioExecutor.h"

namespace platform {

Executor& processExecutor() { return AsioExecutor::shared(); }

Runtime& Runtime::shared() {
    // Built once and kept for the life of the process, like the services that use it.
    static Runtime* runtime = [] {
        auto* settings = new FileSettings(files::inHome("Library/Preferences/com.lumaro.mac.json"));
        auto* tools = new ToolPaths();
        tools->loadOverrides(*settings);
        auto& executor = AsioExecutor::shared();
        auto* notifications = new NotificationCenter(executor.mainQueue());
        auto* processes = new PosixProcessRunner(*tools);
        return new Runtime{RealClock::shared(), executor, *settings, *notifications, *processes, *tools, settings};
    }();
    return *runtime;
}

}  // namespace platform
