/*
 * Carries out the touch bar commands of a tablet and sends it snapshots of this computer's state.
 * A command goes from handle to a queue for its kind of work, and many commands then ask for a
 * delayed refresh, which builds a snapshot on the state queue and sends it from the main queue.
 * Between startBroadcast and the delayed end set by stopBroadcast, playback changes and a
 * repeating weather refresh lead to snapshots too. Icons have a serial queue of their own, where
 * requests for the same app share one lookup. Queued work holds the controller weakly, so it must
 * be owned by a shared pointer and may go away while work waits.
 */
#include "touchbar/TouchBarController.h"

#include <utility>

#include "core/log/LumaroGestureLog.h"
#include "input/system/WindowTiler.h"
#include "platform/DesktopEntry.h"
#include "platform/Files.h"
#include "platform/IdleStandIns.h"

namespace {

using lumaro_log::log;

// A tablet's text in a log line, at most a few hundred bytes of it (a bundle ID may be 60,000).
std::string shown(const std::string& peerText) {
    // The limit counts raw bytes, before escaping, so the logged text can be longer than this.
    constexpr size_t kShownBytes = 256;
    if (peerText.size() <= kShownBytes) return LumaroGestureLog::escaped(peerText);
    // peerText[cut] is the first byte left out. While it is a UTF-8 continuation byte, the cut
    // moves back, so a character is dropped whole. A three-byte character at bytes 255 to 257 has
    // a continuation byte at 256 and its lead byte at 255, so the cut ends at 255.
    size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(peerText[cut]) & 0xC0) == 0x80) --cut;
    return LumaroGestureLog::escaped(peerText.substr(0, cut)) + "…";
}

const char* done(bool ok) { return ok ? "已执行" : "失败"; }

// Joins the lambdas given to it into one visitor with an overload for each. std::visit needs a
// match for every alternative, so a new command type without a handler here stops the build.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduces the base types from the braces, since lambda types have no names to write out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// weak_from_this gives a pointer that locks only once a shared_ptr owns the object. On a
// controller made any other way, queued work would find nothing to lock and silently do nothing.
std::shared_ptr<TouchBarController> TouchBarController::make(Environment environment) {
    return std::shared_ptr<TouchBarController>(new TouchBarController(std::move(environment)));
}

// The queues are made from env_.executor, so env_ must stay declared before them in the class:
// members are initialized in declaration order, not in the order of this list.
TouchBarController::TouchBarController(Environment environment)
    : env_(std::move(environment)),
      axQueue_(env_.executor.makeSerialQueue("com.lumaro.touchbar.ax", platform::Priority::userInitiated)),
      stateQueue_(env_.executor.makeSerialQueue("com.lumaro.touchbar.state", platform::Priority::utility)),
      windowQueue_(env_.executor.makeSerialQueue("com.lumaro.touchbar.window", platform::Priority::userInitiated)),
      mediaQueue_(env_.executor.makeSerialQueue("com.lumaro.touchbar.media", platform::Priority::userInitiated)),
      iconQueue_(env_.executor.makeSerialQueue("com.lumaro.touchbar.icon", platform::Priority::standard)) {
    idle_stand_ins::noteIfMissing(env_.focus, "TouchBarController.focus");
    if (!env_.focus) env_.focus = std::make_shared<IdleFocusModeService>();
    idle_stand_ins::noteIfMissing(env_.controlCenter, "TouchBarController.controlCenter");
    if (!env_.controlCenter) env_.controlCenter = std::make_shared<IdleControlCenter>();
    idle_stand_ins::noteIfMissing(env_.weather, "TouchBarController.weather");
    if (!env_.weather) env_.weather = std::make_shared<IdleWeatherService>();
}

// The result points to nothing; its deleter is the callback. Copies share one count, so the
// callback runs once, when the last copy is dropped, on whichever thread drops it. Testing a Hold
// as a bool says nothing, because its pointer is null even when a callback is attached.
TouchBarController::Hold TouchBarController::holdUntilDone(std::function<void()> ran) {
    if (!ran) return {};
    return Hold(nullptr, [ran = std::move(ran)](void*) { ran(); });
}

// Runs the work only if the controller still exists, and keeps it alive until the work returns.
// Work that is skipped still releases the Hold it captured when its closure is destroyed, so the
// sender of a command hears the end of it either way.
template <class Work>
void TouchBarController::on(platform::Queue& queue, Work work) {
    queue.async([weak = weak_from_this(), work = std::move(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

// Returns once the work is queued, not when it is done. The local hold also counts, so ran cannot
// be called before this function is about to return.
void TouchBarController::handle(const TouchBarCommand& command, std::function<void()> ran) {
    // Every step of the command (its work, the refresh and the snapshot it asks for) holds this.
    const Hold hold = holdUntilDone(std::move(ran));
    auto& fast = env_.executor.globalQueue(platform::Priority::userInitiated);
    std::visit(
        Overloaded{
            [&](const TouchBarCommand::OpenApp& c) {
                // Locks the controller by hand instead of through on(), so that a result line is
                // logged even when the controller has gone; that case counts as a failure.
                fast.async([weak = weak_from_this(), id = c.bundleID, hold] {
                    auto self = weak.lock();
                    const bool ok = self && self->openApp(id);
                    log("触控栏：打开 App " + shown(id) + " " + (ok ? "成功" : "失败"));
                });
            },
            [&](const TouchBarCommand::WifiSettings&) {
                on(fast, [hold](TouchBarController& self) {
                    if (self.env_.probes) self.env_.probes->openSettingsPane(TouchBarProbes::kWiFiPane, "Wi-Fi");
                });
            },
            [&](const TouchBarCommand::BluetoothSettings&) {
                on(fast, [hold](TouchBarController& self) {
                    if (self.env_.probes) self.env_.probes->openSettingsPane(TouchBarProbes::kBluetoothPane, "蓝牙");
                });
            },
            [&](const TouchBarCommand::ToggleFocus&) {
                // The Hold goes on into the refresh, so ran waits until the state has been read
                // again after the menu was opened, not just until the menu call returns.
                on(*axQueue_, [hold](TouchBarController& self) {
                    self.env_.controlCenter->openFocusMenu();
                    self.refreshStateSoon(hold);
                });
            },
            [&](const TouchBarCommand::CycleAirDrop&) {
                on(*axQueue_, [hold](TouchBarController& self) {
                    self.env_.controlCenter->openAirDropMenu();
                    self.refreshStateSoon(hold);
                });
            },
            [&](const TouchBarCommand::SetFocusMode& c) {
                on(*axQueue_, [id = c.identifier, hold](TouchBarController& self) {
                    // An empty identifier is the request to turn the active mode off.
                    if (id.empty()) {
                        self.env_.focus->deactivate();
                    } else {
                        self.env_.focus->activate(id);
                    }
                    self.refreshStateSoon(hold);
                });
            },
            [&](const TouchBarCommand::CloseWindow&) {
                // The tiler is asked for again at each window command, and the command does
                // nothing when there is none. No refresh follows the window commands, as makeState
                // reads nothing about windows.
                on(*windowQueue_, [hold](TouchBarController& self) {
                    if (auto tiler = self.env_.tiler ? self.env_.tiler() : nullptr) tiler->closeFrontWindow();
                });
            },
            [&](const TouchBarCommand::MinimizeWindow&) {
                on(*windowQueue_, [hold](TouchBarController& self) {
                    if (auto tiler = self.env_.tiler ? self.env_.tiler() : nullptr) tiler->minimizeFrontWindow();
                });
            },
            [&](const TouchBarCommand::TileWindow& c) {
                on(*windowQueue_, [action = c.action, hold](TouchBarController& self) {
                    if (auto tiler = self.env_.tiler ? self.env_.tiler() : nullptr) tiler->tile(action);
                });
            },
            [&](const TouchBarCommand::WindowExpose& c) {
                on(*windowQueue_, [action = c.action, hold](TouchBarController& self) {
                    auto expose = self.env_.expose ? self.env_.expose() : nullptr;
                    const bool posted = expose && expose->expose(action);
                    log("窗口管理：卡片 " + displayName(action) + " " + (posted ? "已触发" : "跳过"));
                });
            },
            [&](const TouchBarCommand::RequestWeather&) { refreshWeather(true, [hold] {}); },
            [&](const TouchBarCommand::MediaPrevious&) {
                on(*mediaQueue_, [hold](TouchBarController& self) {
                    const bool ok = self.env_.media && self.env_.media->send(MediaPlaybackService::MediaKey::previous);
                    log(std::string("音乐：上一曲") + done(ok));
                    self.refreshStateSoon(hold);
                });
            },
            [&](const TouchBarCommand::MediaPlayPause&) {
                on(*mediaQueue_, [hold](TouchBarController& self) {
                    const bool ok = self.env_.media && self.env_.media->send(MediaPlaybackService::MediaKey::playPause);
                    log(std::string("音乐：播放/暂停") + done(ok));
                    self.refreshStateSoon(hold);
                });
            },
            [&](const TouchBarCommand::MediaNext&) {
                on(*mediaQueue_, [hold](TouchBarController& self) {
                    const bool ok = self.env_.media && self.env_.media->send(MediaPlaybackService::MediaKey::next);
                    log(std::string("音乐：下一曲") + done(ok));
                    self.refreshStateSoon(hold);
                });
            },
            [&](const TouchBarCommand::MediaMuteToggle&) {
                on(*mediaQueue_, [hold](TouchBarController& self) {
                    // Three outcomes: no value means the new state could not be read or there is
                    // no media service; otherwise the value is the mute state after the toggle.
                    const auto muted = self.env_.media ? self.env_.media->toggleMute() : std::nullopt;
                    log(std::string("音乐：静音切换 → ") + (!muted ? "读不到结果" : *muted ? "已静音" : "已取消静音"));
                    self.refreshStateSoon(hold);
                });
            },
            [&](const TouchBarCommand::MediaVolume& c) {
                // Only a failure is logged and no refresh follows, unlike the mute toggle, whose
                // effect makeState reads back as systemMuted.
                on(*mediaQueue_, [percent = c.percent, hold](TouchBarController& self) {
                    if (!self.env_.media || !self.env_.media->setVolume(percent)) {
                        log("音乐：音量设为 " + std::to_string(percent) + " 失败");
                    }
                });
            },
            [&](const TouchBarCommand::MediaLove& c) {
                on(*mediaQueue_, [source = c.source, hold](TouchBarController& self) {
                    const auto result = self.env_.media ? self.env_.media->loveCurrentTrack(source)
                                                        : MediaPlaybackService::LoveResult::failed;
                    log("音乐：收藏（音源 " + displayName(source) + "）" + MediaPlaybackService::logText(result));
                });
            },
            [&](const TouchBarCommand::MediaSeek& c) {
                // What plays is read now, as the tablet saw it, not when the queue gets to it.
                const auto playing = env_.nowPlaying ? env_.nowPlaying->latest() : MusicPlayback{};
                // A permille means a different position on each track: 500‰ is 100 s into a track
                // of 200 s but 150 s into one of 300 s. The source and the duration therefore
                // travel with the command, so a track change while it waits does not change what
                // was asked for.
                on(*mediaQueue_, [permille = c.permille, id = playing.sourceBundleID, duration = playing.durationSec,
                                  hold](TouchBarController& self) {
                    const auto result = self.env_.media ? self.env_.media->seek(permille, id, duration)
                                                        : MediaPlaybackService::SeekResult::failed("没有媒体服务");
                    log("音乐：跳转到 " + std::to_string(permille) + "‰ → " + result.logText());
                });
            },
        },
        command.value());
}

std::vector<std::string> TouchBarController::focusModeLines() { return env_.focus->modeListLines(); }

// Gives a copy of the first match, so it outlives the list, but the process may have ended by the
// time its pid is used.
std::optional<platform::RunningApplication> TouchBarController::runningApp(const std::string& bundleID) {
    if (!env_.workspace) return std::nullopt;
    for (auto& app : env_.workspace->runningApplications()) {
        if (app.bundleID == bundleID) return app;
    }
    return std::nullopt;
}

// Brings an app forward if it runs and has a window; otherwise it starts the command of its
// desktop entry, also for an app that runs without a window, and activates it a little later.
bool TouchBarController::openApp(const std::string& bundleID) {
    const auto running = runningApp(bundleID);
    // Without a media service no window can be found, so even a running app takes the launch path
    // below.
    const bool hasWindow = env_.media && env_.media->windowRect(bundleID).has_value();
    if (running && hasWindow) {
        // No null check is needed for the workspace: running has a value only if runningApp found
        // one there.
        const bool activated = env_.workspace->activateApplication(running->pid);
        log("触控栏：激活 " + shown(bundleID) + " " + (activated ? "成功" : "失败"));
        return activated;
    }
    // The tablet's ID is only a key into the scanned entries, never a path of its own.
    const auto app = env_.apps ? env_.apps->installedApp(bundleID) : std::nullopt;
    if (!app) {
        log("触控栏：找不到 bundleID=" + shown(bundleID) + " 对应的 App（已卸载？）");
        return false;
    }
    // Stays empty when the launch succeeds; otherwise it holds the reason for the log.
    std::optional<std::string> failure;
    // The entry is read from disk at each launch. An empty result is passed down the three steps,
    // so an unreadable file, an entry that does not parse and an unusable Exec all end in the same
    // message.
    const auto text = platform::files::readFile(app->entryPath, 1u << 20);
    const auto entry = text ? platform::DesktopEntry::parse(*text) : std::nullopt;
    const auto arguments = entry ? entry->execArguments() : std::nullopt;
    if (!arguments) {
        failure = "Exec 为空或写法有误";
    } else if (!env_.launcher) {
        failure = "没有启动器";
    } else {
        failure = env_.launcher->launch(*arguments);
    }
    if (failure) {
        log("触控栏：启动 " + shown(bundleID) + " 失败 " + *failure);
        return true;
    }
    log(running ? "触控栏：" + shown(bundleID) + " 在运行但没窗口，已用 open 唤出窗口"
                : "触控栏：已启动 " + shown(bundleID));
    // The app is looked up again by its ID, because a freshly started one had no known pid before
    // and a restarted one may have a new pid. This is tried once; an app that is not listed by
    // then is only logged as not activated.
    env_.executor.mainQueue().asyncAfter(kReactivateDelay, [weak = weak_from_this(), bundleID] {
        auto self = weak.lock();
        const auto again = self ? self->runningApp(bundleID) : std::nullopt;
        const bool ok = again && self->env_.workspace->activateApplication(again->pid);
        log("触控栏：补激活 " + shown(bundleID) + " " + (ok ? "成功" : "失败"));
    });
    return true;
}

// Called on the state queue by broadcastState. A switch that cannot be read is reported as off, so
// the receiver cannot tell the two apart.
TouchBarState TouchBarController::makeState() {
    TouchBarState state;
    if (env_.probes) {
        const auto readings = env_.probes->slowState();
        state.wifiOn = readings.wifi.value_or(false);
        state.bluetoothOn = readings.bluetooth.value_or(false);
        state.airDrop = readings.airDrop.value_or(AirDropMode::off);
    }
    state.dndOn = env_.focus->doNotDisturbActive().value_or(false);
    state.systemMuted = env_.media && env_.media->systemMuted().value_or(false);
    if (env_.probes) state.universalControl = env_.probes->universalControl();
    state.activeFocusMode = env_.focus->activeIdentifier();
    {
        // The weather snapshot is written on the main queue while this runs on the state queue,
        // hence the lock. Until a first reading arrives, the weather fields keep their defaults
        // and weatherValid is not set.
        std::lock_guard lock(weatherLock_);
        if (weatherSnapshot_) {
            state.weatherCode = weatherSnapshot_->code;
            state.temperatureC = weatherSnapshot_->temperatureC;
            state.weatherValid = true;
            state.cityName = weatherSnapshot_->cityName;
            state.weatherIsDay = weatherSnapshot_->isDay;
            state.humidity = weatherSnapshot_->humidity;
            state.windKph = weatherSnapshot_->windKph;
            state.apparentC = weatherSnapshot_->apparentC;
            state.forecast = weatherSnapshot_->daily;
        }
    }
    if (env_.nowPlaying) state.playback = env_.nowPlaying->latest();
    // Uses the source from the record just copied, not a second call to latest(), so canSeek
    // describes the same player as the playback in this snapshot.
    state.canSeek = state.playback.valid && env_.media && env_.media->canSeek(state.playback.sourceBundleID);
    return state;
}

// Reads the state on the state queue, which keeps slow probes off the main queue, and sends it
// from the main queue. The Hold belongs to the reading step, so it is released once the snapshot
// is queued for sending, not after it is sent.
void TouchBarController::broadcastState(Hold hold) {
    on(*stateQueue_, [hold = std::move(hold)](TouchBarController& self) {
        auto snapshot = self.makeState();
        // The closure takes its own copy of send, so a snapshot already built goes out even if the
        // controller is destroyed first.
        self.env_.executor.mainQueue().async([send = self.env_.send, snapshot = std::move(snapshot)]() mutable {
            if (send) send(LumaroMessage::touchBarState(std::move(snapshot)));
        });
    });
}

// Calls are not merged: three commands in quick succession lead to three snapshots, each
// kRefreshDelay after its own call.
void TouchBarController::refreshStateSoon(Hold hold) {
    env_.executor.mainQueue().asyncAfter(kRefreshDelay, [weak = weak_from_this(), hold = std::move(hold)] {
        if (auto self = weak.lock()) self->broadcastState(hold);
    });
}

// The answer is moved to the main queue before it is stored. An empty reading keeps the previous
// weather, but the state is still broadcast and completion still called. If the controller has
// gone, completion is destroyed without a call, which is enough for a caller that only captured a
// Hold in it.
void TouchBarController::refreshWeather(bool force, std::function<void()> completion) {
    env_.weather->current(
        force, [weak = weak_from_this(), completion = std::move(completion)](std::optional<WeatherReading> reading) {
            auto self = weak.lock();
            if (!self) return;
            self->env_.executor.mainQueue().async([weak, completion, reading = std::move(reading)]() mutable {
                auto self = weak.lock();
                if (!self) return;
                if (reading) {
                    // The lock ends with this block, so it is not held while the broadcast is
                    // queued or completion runs.
                    std::lock_guard lock(self->weatherLock_);
                    self->weatherSnapshot_ = std::move(reading);
                }
                self->broadcastState();
                if (completion) completion();
            });
        });
}

// Call this and stopBroadcast on the main queue: the timer and the pending stop have no lock, and
// the delayed stop changes both there. Starting again before that stop has run cancels it and only
// sends a fresh snapshot, without restarting the services.
void TouchBarController::startBroadcast() {
    if (broadcastStopWork_) broadcastStopWork_->cancel();
    broadcastStopWork_.reset();
    if (broadcastTimer_) {
        broadcastState();
        return;
    }
    if (env_.media) env_.media->logSourceAvailability();
    if (env_.nowPlaying) {
        // Set before start() so that the first record is not missed. The capture is weak because
        // the controller holds the service and the service holds this callback; a strong one would
        // keep both alive.
        env_.nowPlaying->setOnUpdate([weak = weak_from_this()](const MusicPlayback&) {
            if (auto self = weak.lock()) self->refreshStateSoon();
        });
        env_.nowPlaying->start();
    }
    // The broadcast below does not wait for the weather; the weather answer brings a second one
    // when it arrives.
    refreshWeather(false, nullptr);
    broadcastState();
    // Each weather answer ends in a broadcast, even an empty one, so this timer also resends the
    // rest of the state.
    broadcastTimer_ = env_.executor.mainQueue().repeating(kTick, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->refreshWeather(false, nullptr);
    });
    log("触控栏：状态广播已启动（间隔 " + std::to_string(static_cast<int>(kTick)) + "s）");
}

// Stops nothing yet, but starts a countdown of kStopDelay. Calling it again replaces the pending
// countdown, so the delay counts from the last call.
void TouchBarController::stopBroadcast() {
    if (broadcastStopWork_) broadcastStopWork_->cancel();
    broadcastStopWork_ = env_.executor.mainQueue().asyncAfter(kStopDelay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (self->broadcastTimer_) self->broadcastTimer_->cancel();
        self->broadcastTimer_.reset();
        self->broadcastStopWork_.reset();
        if (self->env_.nowPlaying) {
            // Cleared before stop(), so that a record published during the shutdown cannot
            // schedule another refresh.
            self->env_.nowPlaying->setOnUpdate(nullptr);
            self->env_.nowPlaying->stop();
        }
        log("触控栏：断开超过 " + std::to_string(static_cast<int>(kStopDelay)) + "s，状态广播已收工");
    });
}

// Stays true during the countdown after stopBroadcast, until the delayed stop has run.
bool TouchBarController::isBroadcasting() const { return broadcastTimer_.has_value(); }

// The first request for an app queues the lookup; later ones for the same app only add their
// callback to its list. Callbacks run on the main queue and get nothing when there is no icon.
void TouchBarController::iconPNGAsync(const std::string& bundleID,
                                      std::function<void(std::optional<platform::Bytes>)> completion) {
    if (!completion) return;
    bool full = false;
    bool logFull = false;
    {
        std::lock_guard lock(iconWaitLock_);
        if (const auto it = iconWaiters_.find(bundleID); it != iconWaiters_.end()) {
            it->second.push_back(std::move(completion));
            return;
        }
        // The limit counts different apps, not callbacks: a request for an app already waiting has
        // joined it above, even when the table is full.
        full = iconWaiters_.size() >= kMaxIconLookupsWaiting;
        if (full) {
            // exchange returns the old flag, so five refusals in a row write one line. The next
            // accepted lookup clears the flag, and a later refusal is logged again.
            logFull = !std::exchange(iconBoundLogged_, true);
        } else {
            iconBoundLogged_ = false;
            iconWaiters_[bundleID].push_back(std::move(completion));
        }
    }
    if (full) {
        if (logFull)
            log("触控栏：排队取图标的 App 已到上限 " + std::to_string(kMaxIconLookupsWaiting) + " 个 ⇒ 这次不取");
        // Posted rather than called here, so that a refused caller also gets its answer on the
        // main queue.
        env_.executor.mainQueue().async([completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    iconQueue_->async([weak = weak_from_this(), bundleID] {
        auto self = weak.lock();
        if (!self) return;
        auto png = self->iconPNGOnQueue(bundleID);
        std::vector<IconCompletion> waiting;
        {
            std::lock_guard lock(self->iconWaitLock_);
            // Takes the list and its key out in one step, after the lookup. A request that came
            // before this gets the same icon; one that comes after finds no entry and queues its
            // own lookup, which the cache answers if this one succeeded.
            if (auto node = self->iconWaiters_.extract(bundleID)) waiting = std::move(node.mapped());
        }
        self->env_.executor.mainQueue().async([waiting = std::move(waiting), png = std::move(png)] {
            for (const auto& completion : waiting) completion(png);
        });
    });
}

// Blocks until the lookups queued before it are done. Calling it from work on iconQueue_ would
// deadlock, because that serial queue would wait for itself.
std::optional<platform::Bytes> TouchBarController::iconPNG(const std::string& bundleID) {
    std::optional<platform::Bytes> png;
    iconQueue_->sync([&] { png = iconPNGOnQueue(bundleID); });
    return png;
}

// Must run on iconQueue_, which is what protects iconCache_, as it has no lock.
std::optional<platform::Bytes> TouchBarController::iconPNGOnQueue(const std::string& bundleID) {
    if (const auto it = iconCache_.find(bundleID); it != iconCache_.end()) return it->second;
    // A running app without a desktop entry still has its windows' icon.
    auto png = env_.apps ? env_.apps->iconPNG(bundleID) : std::nullopt;
    // An empty image counts as a failure. Failures are not cached, so the next request tries
    // again, for instance after the app has been installed.
    if (!png || png->empty()) {
        if (!env_.apps || !env_.apps->installedApp(bundleID)) {
            log("触控栏：取图标失败，找不到 " + shown(bundleID));
        } else {
            log("触控栏：图标转 PNG 失败 " + shown(bundleID));
        }
        return std::nullopt;
    }
    iconCache_[bundleID] = *png;
    return png;
}
