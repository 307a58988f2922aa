#pragma once

#include <asio/any_io_executor.hpp>
#include <optional>

#include "platform/Executor.h"

namespace platform {

// What a socket whose completions run on `queue` is made on: that queue's own loop, or its
// strand of the link loop for a pooled queue. None for queues of other executors and for a
// `MainRunLoop`. Apart from AsioExecutor.h, so that only the backend sees Asio's executors.
std::optional<asio::any_io_executor> asioExecutorOf(Queue& queue);

}  // namespace platform
