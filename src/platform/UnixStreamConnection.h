#pragma once

#include <string>

#include "platform/StreamConnection.h"

namespace platform {

// A stream connection to the Unix-domain socket at `path`; it connects when started. The
// socket's I/O runs on a shared I/O thread, and every callback is delivered as a task of the
// queue the connection is started on.
StreamConnectionPtr makeUnixStreamConnection(std::string path);

}  // namespace platform
