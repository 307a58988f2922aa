#include "platform/linux/SharedIoContext.h"

#include "platform/linux/LoopThread.h"

namespace platform {

asio::io_context& sharedIoContext() {
    static auto* loop = new LoopThread("lumaro.io");  // never destroyed: its thread runs to the end
    return loop->context();
}

}  // namespace platform
