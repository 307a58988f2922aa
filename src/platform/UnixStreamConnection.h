#pragma once

#include <string>

#include "platform/StreamConnection.h"

namespace platform {

struct UnixStreamOptions {
    // The peer finishing its side counts as the connection failing (after the receive that
    // saw the end): for sockets that carry a tunnel, whose far end cannot come back.
    bool endOfStreamFails = false;
};

// A stream connection to the Unix-domain socket at `path`; it connects when started. The
// socket's I/O runs on a shared I/O thread, and every callback is delivered as a task of the
// queue the connection is started on. A socket error after it was ready reports `failed`.
StreamConnectionPtr makeUnixStreamConnection(std::string path, UnixStreamOptions options = {});

}  // namespace platform
