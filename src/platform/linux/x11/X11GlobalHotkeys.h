#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Executor.h"
#include "platform/GlobalHotkeys.h"
#include "platform/linux/x11/XConnection.h"

namespace platform::x11 {

// Hotkeys as passive key grabs on the root window, on a connection and thread of their own.
// Each chord is grabbed four times, bare and with Caps Lock and Num Lock (Mod2), so a lock key
// never hides it; key codes come from the key sink's Mac-key table and the flags read as
// Shift, Control, Alt (option) and Super (command). A chord another client holds (BadAccess)
// is logged and left out. Key-downs reach the handler on the main queue.
class X11GlobalHotkeys final : public GlobalHotkeys {
public:
    // Null without a display; `reason` then says why.
    static std::shared_ptr<X11GlobalHotkeys> open(Executor& executor, const std::string& display = {},
                                                  std::string* reason = nullptr);
    ~X11GlobalHotkeys() override;

    Subscription install(Handler handler) override;
    void setChords(std::vector<HotkeyChord> chords) override;

    // The chords grabbed now (after the thread applied the last change); for tests.
    std::vector<HotkeyChord> grabbedChords() const;
    // Blocks until the thread has applied every change asked so far (at most `seconds`).
    bool waitApplied(double seconds = 5.0) const;

private:
    X11GlobalHotkeys(Executor& executor, std::unique_ptr<XConnection> connection, int wakeRead, int wakeWrite);
    void run();
    void applyChords();
    void wake();

    Executor& executor_;
    std::unique_ptr<XConnection> connection_;
    int wakeRead_;
    int wakeWrite_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    std::shared_ptr<Handler> handler_;
    std::optional<std::vector<HotkeyChord>> wanted_;  // a change the thread has not applied yet
    uint64_t asked_ = 0;
    uint64_t applied_ = 0;
    std::vector<HotkeyChord> grabbed_;
    // Thread only: X keycode and X modifier mask of each grabbed chord.
    std::map<std::pair<unsigned, unsigned>, HotkeyChord> grabs_;
};

}  // namespace platform::x11
