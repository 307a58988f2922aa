#pragma once

#include <asio/io_context.hpp>

namespace platform {

// One event loop on a thread of its own for the sockets that deliver their completions to a
// queue (as tasks of that queue) rather than running on the queue's own loop. It lives for
// the process, so a socket may close after any queue is gone.
asio::io_context& sharedIoContext();

}  // namespace platform
