/*
 * Keeps one process-wide open flag, false until set, guarded by a mutex.
 */
#include "transfer/store/MacTransferWindowState.h"

#include <mutex>

namespace MacTransferWindowState {

namespace {
// Being function-local, the mutex is ready even during static initialization.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
bool openFlag = false;
}  // namespace

void set(bool open) {
    std::lock_guard guard(lock());
    openFlag = open;
}

bool isOpen() {
    std::lock_guard guard(lock());
    return openFlag;
}

}  // namespace MacTransferWindowState
