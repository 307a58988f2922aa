/*
 * Wraps PulseAudio's asynchronous client API in blocking calls. A threaded main loop runs the
 * callbacks on its own thread; a request hands libpulse a callback and a Reply on the caller's
 * stack, then await sleeps on the loop until the operation ends, the connection drops or the time
 * runs out. The request methods take no lock themselves, so the caller holds the loop's lock
 * around them and must not be on the loop's thread, where waiting would block the very thread that
 * delivers the reply.
 */
#include "platform/linux/pulse/PulseConnection.h"

#include <pulse/rtclock.h>

namespace platform::pulse {

// A connection that the server closed counts as no server too, beside one that was refused or
// never found.
bool PulseConnection::Error::noServer() const {
    return code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER || code == PA_ERR_NOENTITY ||
           code == PA_ERR_CONNECTIONTERMINATED;
}

bool PulseConnection::Error::accessDenied() const { return code == PA_ERR_ACCESS || code == PA_ERR_AUTHKEY; }

namespace {

PulseConnection::Error errorOf(int code) {
    const char* text = pa_strerror(code);
    return {code, text ? text : "unknown"};
}

}  // namespace

std::unique_ptr<PulseConnection> PulseConnection::connect(const std::string& appName, Error* error,
                                                          double timeoutSeconds) {
    // Each early return below leaves the half-built object to the destructor, which copes with a
    // loop that has no context or was never started.
    std::unique_ptr<PulseConnection> c(new PulseConnection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) {
        if (error) *error = errorOf(PA_ERR_INTERNAL);
        return nullptr;
    }
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), appName.c_str());
    if (!c->context_) {
        if (error) *error = errorOf(PA_ERR_INTERNAL);
        return nullptr;
    }
    // Set before connecting so that no state change is missed. The raw pointer stays good when the
    // unique_ptr is moved, since the object itself does not move.
    pa_context_set_state_callback(c->context_, &PulseConnection::onState, c.get());
    // No lock is needed up to here because the loop's thread is not running yet. The flag keeps
    // libpulse from starting a server of its own when none is found.
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (error) *error = errorOf(pa_context_errno(c->context_));
        return nullptr;
    }
    if (pa_threaded_mainloop_start(c->loop_) < 0) {
        if (error) *error = errorOf(PA_ERR_INTERNAL);
        return nullptr;
    }
    bool ready = false;
    {
        Lock lock(*c);
        struct Deadline {
            PulseConnection* self;
            bool passed = false;
        } deadline{c.get()};
        pa_time_event* timer = nullptr;
        // A timeout of zero or less waits without limit. Otherwise 1.5 seconds, say, becomes
        // 1500000 microseconds on top of libpulse's clock; the timer fires on the loop's thread
        // and wakes the wait below.
        if (timeoutSeconds > 0) {
            timer = pa_context_rttime_new(
                c->context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeoutSeconds * 1e6),
                [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* raw) {
                    auto* d = static_cast<Deadline*>(raw);
                    d->passed = true;
                    d->self->signal();
                },
                &deadline);
        }
        // The state is read before each wait, so a change that came before the lock was taken is
        // not slept through. A wake-up proves nothing by itself, hence the fresh look each round.
        for (;;) {
            const auto state = pa_context_get_state(c->context_);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                // Set only now, so that a failure while connecting is returned as an error and
                // does not reach the lost handler.
                c->wasReady_ = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                if (error) *error = errorOf(pa_context_errno(c->context_));
                break;
            }
            if (deadline.passed) {
                if (error) *error = errorOf(PA_ERR_TIMEOUT);
                break;
            }
            c->wait();
        }
        // The timer holds a pointer to deadline on this stack frame, so it must go before the
        // block ends, while the lock is still held.
        if (timer != nullptr) pa_threaded_mainloop_get_api(c->loop_)->time_free(timer);
    }
    // Destroying a failed connection needs the lock free to stop the loop.
    if (!ready) return nullptr;
    return c;
}

// Must not run on the loop's own thread, so not from within the lost handler: stopping the loop
// waits for that thread to finish.
PulseConnection::~PulseConnection() {
    if (loop_) {
        pa_threaded_mainloop_lock(loop_);
        if (context_) {
            // Cleared first, because disconnecting changes the state and would otherwise call
            // onState on an object being destroyed.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        // The loop's thread needs the lock to finish, so stopping with it held would deadlock.
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    } else if (context_) {
        pa_context_unref(context_);
    }
}

// Runs on the loop's thread with the lock held. Clearing wasReady_ before the handler runs makes
// the loss reported once, and the signal at the end wakes both connect and await to look at the
// new state.
void PulseConnection::onState(pa_context* c, void* raw) {
    auto* self = static_cast<PulseConnection*>(raw);
    const auto state = pa_context_get_state(c);
    if (self->wasReady_ && !PA_CONTEXT_IS_GOOD(state)) {
        self->wasReady_ = false;
        if (self->onLost_) self->onLost_(errorOf(pa_context_errno(c)));
    }
    self->signal();
}

// The handler is read on the loop's thread, so set it with the lock held. A loss that came earlier
// is not reported afterwards.
void PulseConnection::setOnLost(std::function<void(const Error&)> onLost) { onLost_ = std::move(onLost); }

bool PulseConnection::isReady() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

PulseConnection::Error PulseConnection::lastError() const { return errorOf(pa_context_errno(context_)); }

// Takes over the caller's reference to the operation; null means the request could not be sent.
// True says that the reply came and the connection still stands, not that the server agreed: that
// is in the Reply's ok.
bool PulseConnection::await(pa_operation* op) {
    if (!op) return false;
    struct Deadline {
        PulseConnection* self;
        bool passed = false;
    } deadline{this};
    pa_time_event* timer = nullptr;
    if (callTimeout_ > 0) {
        const auto usec = static_cast<pa_usec_t>(callTimeout_ * 1e6);
        timer = pa_context_rttime_new(
            context_, pa_rtclock_now() + usec,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* raw) {
                auto* d = static_cast<Deadline*>(raw);
                d->passed = true;
                d->self->signal();
            },
            &deadline);
    }
    // The operation is tested before the deadline, so a reply that arrives just as the time runs
    // out still counts.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!isReady() || deadline.passed) {
            // The callback would write into a Reply on the caller's stack, which is gone once the
            // caller returns; cancelling makes sure it is not called later. The server may still
            // carry out the request.
            pa_operation_cancel(op);
            break;
        }
        wait();
    }
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done && isReady();
}

namespace {

// What a callback fills in; `conn` is signalled when it is done.
template <typename T>
struct Reply {
    PulseConnection* conn;
    T value{};
    bool ok = false;
};

// Serves the requests that answer with a plain yes or no. The raw pointer must be a Reply<int>,
// whose value is left unused.
void onSuccess(pa_context*, int success, void* raw) {
    auto* r = static_cast<Reply<int>*>(raw);
    r->ok = success != 0;
    r->conn->signal();
}

}  // namespace

std::optional<PulseConnection::ServerInfo> PulseConnection::serverInfo() {
    Reply<ServerInfo> r{this};
    auto cb = [](pa_context*, const pa_server_info* i, void* raw) {
        auto* r = static_cast<Reply<ServerInfo>*>(raw);
        if (i) {
            r->ok = true;
            r->value.defaultSink = i->default_sink_name ? i->default_sink_name : "";
        }
        r->conn->signal();
    };
    if (!await(pa_context_get_server_info(context_, cb, &r)) || !r.ok) return std::nullopt;
    return r.value;
}

namespace {

PulseConnection::SinkInfo sinkOf(const pa_sink_info* i) {
    PulseConnection::SinkInfo s;
    s.name = i->name ? i->name : "";
    s.index = i->index;
    s.spec = i->sample_spec;
    s.channels = i->channel_map.channels;
    s.description = i->description ? i->description : "";
    s.volume = i->volume;
    s.muted = i->mute != 0;
    return s;
}

}  // namespace

std::optional<PulseConnection::SinkInfo> PulseConnection::sinkInfo(const std::string& name) {
    Reply<SinkInfo> r{this};
    // libpulse calls this with eol 0 for an entry, then once more with eol positive at the end or
    // negative on error. Signalling waits for that last call; an unknown name brings no entry, so
    // ok stays false.
    auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* raw) {
        auto* r = static_cast<Reply<SinkInfo>*>(raw);
        if (eol == 0 && i) {
            r->ok = true;
            r->value = sinkOf(i);
        }
        if (eol != 0) r->conn->signal();
    };
    if (!await(pa_context_get_sink_info_by_name(context_, name.c_str(), cb, &r)) || !r.ok) {
        return std::nullopt;
    }
    return r.value;
}

std::optional<PulseConnection::SinkInfo> PulseConnection::sinkInfo(uint32_t index) {
    Reply<SinkInfo> r{this};
    auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* raw) {
        auto* r = static_cast<Reply<SinkInfo>*>(raw);
        if (eol == 0 && i) {
            r->ok = true;
            r->value = sinkOf(i);
        }
        if (eol != 0) r->conn->signal();
    };
    if (!await(pa_context_get_sink_info_by_index(context_, index, cb, &r)) || !r.ok) return std::nullopt;
    return r.value;
}

// An empty result can mean no sinks or a failed request; sinkInputs shows how the two are told
// apart.
std::vector<PulseConnection::SinkInfo> PulseConnection::sinks() {
    Reply<std::vector<SinkInfo>> r{this};
    auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* raw) {
        auto* r = static_cast<Reply<std::vector<SinkInfo>>*>(raw);
        if (eol == 0 && i) r->value.push_back(sinkOf(i));
        if (eol != 0) r->conn->signal();
    };
    if (!await(pa_context_get_sink_info_list(context_, cb, &r))) return {};
    return r.value;
}

std::vector<PulseConnection::ModuleInfo> PulseConnection::modules() {
    Reply<std::vector<ModuleInfo>> r{this};
    auto cb = [](pa_context*, const pa_module_info* i, int eol, void* raw) {
        auto* r = static_cast<Reply<std::vector<ModuleInfo>>*>(raw);
        if (eol == 0 && i) {
            r->value.push_back({i->index, i->name ? i->name : "", i->argument ? i->argument : ""});
        }
        if (eol != 0) r->conn->signal();
    };
    if (!await(pa_context_get_module_info_list(context_, cb, &r))) return {};
    return r.value;
}

std::optional<std::vector<PulseConnection::SinkInputInfo>> PulseConnection::sinkInputs() {
    Reply<std::vector<SinkInputInfo>> r{this};
    auto cb = [](pa_context*, const pa_sink_input_info* i, int eol, void* raw) {
        auto* r = static_cast<Reply<std::vector<SinkInputInfo>>*>(raw);
        if (eol == 0 && i) {
            int pid = 0;
            // The client's own word: only plain decimal digits that fit are taken.
            if (const char* text =
                    i->proplist ? pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr) {
                long long parsed = 0;
                const char* c = text;
                // Stopping once the limit is passed keeps the product far inside a long long.
                // "1234" gives 1234; "12a" stops at the letter and "2147483648" ends above the
                // limit, so both leave pid at 0, as does a missing or empty text.
                for (; *c >= '0' && *c <= '9' && parsed <= 0x7fffffff; ++c) parsed = parsed * 10 + (*c - '0');
                if (*c == '\0' && c != text && parsed > 0 && parsed <= 0x7fffffff) pid = static_cast<int>(parsed);
            }
            r->value.push_back({i->index, i->sink, i->corked != 0, pid});
        }
        if (eol < 0) r->ok = false;
        if (eol != 0) r->conn->signal();
    };
    // Starts true, unlike in the single look-ups, because a list without entries is a valid
    // answer; only a negative eol clears it.
    r.ok = true;
    if (!await(pa_context_get_sink_input_info_list(context_, cb, &r)) || !r.ok) return std::nullopt;
    return r.value;
}

// After a timeout nullopt does not prove that the module is absent, since the server may have
// loaded it without the index reaching us.
std::optional<uint32_t> PulseConnection::loadModule(const std::string& name, const std::string& argument) {
    Reply<uint32_t> r{this};
    auto cb = [](pa_context*, uint32_t index, void* raw) {
        auto* r = static_cast<Reply<uint32_t>*>(raw);
        r->ok = index != PA_INVALID_INDEX;
        r->value = index;
        r->conn->signal();
    };
    if (!await(pa_context_load_module(context_, name.c_str(), argument.c_str(), cb, &r)) || !r.ok) {
        return std::nullopt;
    }
    return r.value;
}

bool PulseConnection::unloadModule(uint32_t index) {
    Reply<int> r{this};
    return await(pa_context_unload_module(context_, index, onSuccess, &r)) && r.ok;
}

bool PulseConnection::setDefaultSink(const std::string& name) {
    Reply<int> r{this};
    return await(pa_context_set_default_sink(context_, name.c_str(), onSuccess, &r)) && r.ok;
}

bool PulseConnection::setSinkVolume(const std::string& name, uint8_t channels, pa_volume_t volume) {
    pa_cvolume v;
    // Gives all channels the same level; a count of 0 is taken as stereo. The count must not
    // exceed PA_CHANNELS_MAX.
    pa_cvolume_set(&v, channels == 0 ? 2 : channels, volume);
    Reply<int> r{this};
    return await(pa_context_set_sink_volume_by_name(context_, name.c_str(), &v, onSuccess, &r)) && r.ok;
}

bool PulseConnection::setSinkMute(const std::string& name, bool mute) {
    Reply<int> r{this};
    return await(pa_context_set_sink_mute_by_name(context_, name.c_str(), mute ? 1 : 0, onSuccess, &r)) && r.ok;
}

// Sends the levels per channel as given, so a volume read from SinkInfo can be put back with its
// balance intact.
bool PulseConnection::setSinkVolume(uint32_t index, const pa_cvolume& volume) {
    Reply<int> r{this};
    return await(pa_context_set_sink_volume_by_index(context_, index, &volume, onSuccess, &r)) && r.ok;
}

bool PulseConnection::setSinkMute(uint32_t index, bool mute) {
    Reply<int> r{this};
    return await(pa_context_set_sink_mute_by_index(context_, index, mute ? 1 : 0, onSuccess, &r)) && r.ok;
}

// Takes no lock, so the caller holds the loop's. The callbacks go first so that disconnecting
// cannot call back into the owner, and a stream that has failed or ended is only released. A
// second call does nothing.
void PulseStream::reset() {
    if (!stream_) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

}  // namespace platform::pulse
