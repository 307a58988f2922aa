/*
 * Advertises services through the Avahi daemon and keeps them up across name clashes, host name
 * changes and daemon restarts. The first publish starts one client and event loop; each service is
 * then filed as an Entry, which the client and group callbacks add, rename or reset while
 * reporting to its handler. The poll's lock guards the entries and the client, and tInsideCallback
 * tells code reached from a callback that this lock is already held. Registrations share Impl with
 * the publisher, so it lives until the last of them is gone.
 */
#include "platform/linux/avahi/AvahiBonjourPublisher.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace platform {

namespace {

// Set while one of our Avahi callbacks runs: calls made from inside them already hold the
// poll's lock, which is not recursive.
thread_local bool tInsideCallback = false;

// Restores the earlier value instead of false because scopes nest: publish opens one, and Avahi
// may then run groupCallback, with a scope of its own, on the same thread. Clearing the flag there
// would make a later Locked in the same publish call take a lock the thread already holds.
struct CallbackScope {
    bool saved;
    CallbackScope() : saved(tInsideCallback) { tInsideCallback = true; }
    ~CallbackScope() { tInsideCallback = saved; }
};

}  // namespace

// Callbacks get raw pointers to this object and to its entries, so neither may move or go away
// while the client or a group can still call back.
struct AvahiBonjourPublisher::Impl {
    struct Entry {
        BonjourService service;
        std::string currentName;
        EventHandler handler;
        AvahiEntryGroup* group = nullptr;
        // Limits an outage to one event; clientCallback clears it when the daemon runs, so the
        // next outage is reported again.
        bool toldUnavailable = false;
    };

    // Guards only the creation of the poll, which cannot be guarded by its own lock before it
    // exists.
    std::mutex setupMutex;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    std::string clientError;
    uint64_t nextId = 1;
    std::map<uint64_t, std::unique_ptr<Entry>> entries;  // under the poll's lock

    ~Impl() {
        // Stopping the loop first means no callback can run during the teardown. Groups go before
        // the client that owns them, and the client before the poll it is attached to.
        if (poll) avahi_threaded_poll_stop(poll);
        for (auto& [id, entry] : entries) {
            if (entry->group) avahi_entry_group_free(entry->group);
        }
        entries.clear();
        if (client) avahi_client_free(client);
        if (poll) avahi_threaded_poll_free(poll);
    }

    // Holds the poll's lock unless we are already inside one of its callbacks.
    class Locked {
    public:
        // The choice is made once and kept in poll_, so the destructor unlocks exactly when the
        // constructor locked, even if tInsideCallback changes in between. A poll that could not be
        // created leaves nothing to lock.
        explicit Locked(Impl& impl) : poll_(tInsideCallback ? nullptr : impl.poll) {
            if (poll_) avahi_threaded_poll_lock(poll_);
        }
        ~Locked() {
            if (poll_) avahi_threaded_poll_unlock(poll_);
        }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        AvahiThreadedPoll* poll_;
    };

    static void emit(Entry& entry, BonjourEvent::Kind kind, const std::string& name, const std::string& detail = {}) {
        if (entry.handler) entry.handler({kind, name, detail});
    }

    // Made with the poll's lock held (or before the poll runs).
    void connectClient() {
        int error = 0;
        // With AVAHI_CLIENT_NO_FAIL a missing daemon gives a client in the connecting state, not
        // an error. Avahi runs clientCallback for the first time inside this call, before client
        // is assigned, so the callback must work with the client it is handed.
        client =
            avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &Impl::clientCallback, this, &error);
        clientError = client ? std::string() : std::string(avahi_strerror(error));
    }

    void ensureStarted() {
        std::lock_guard lock(setupMutex);
        // A poll that failed to start stays null, so the next publish tries again.
        if (poll) return;
        poll = avahi_threaded_poll_new();
        if (!poll) {
            clientError = "cannot create the Avahi event loop";
            return;
        }
        // The loop is not running yet, so the client can be made without the poll's lock.
        connectClient();
        avahi_threaded_poll_start(poll);
    }

    static void tellUnavailable(Entry& entry, const std::string& why) {
        if (entry.toldUnavailable) return;
        entry.toldUnavailable = true;
        emit(entry, BonjourEvent::Kind::unavailable, entry.currentName, why);
    }

    static void rename(Entry& entry) {
        char* alternative = avahi_alternative_service_name(entry.currentName.c_str());
        const std::string old = entry.currentName;
        // "Printer" becomes "Printer #2", and a further clash gives "Printer #3". The event
        // carries the old name as its name and the new one as its detail.
        entry.currentName = alternative ? alternative : old + " #2";
        avahi_free(alternative);
        emit(entry, BonjourEvent::Kind::renamed, old, entry.currentName);
    }

    // Puts the entry's service into its group and commits it. Success here only means that the
    // daemon took the request; the registered event follows from groupCallback once the group is
    // established.
    static void addService(Entry& entry, AvahiClient* c) {
        if (entry.currentName.empty()) {
            const char* host = avahi_client_get_host_name(c);
            entry.currentName = host ? host : "Mac";
        }
        if (!entry.group) {
            // The entry's address is the callback's context. Entries are held by unique_ptr, so
            // the address stays valid while the map grows.
            entry.group = avahi_entry_group_new(c, &Impl::groupCallback, &entry);
            if (!entry.group) {
                emit(entry, BonjourEvent::Kind::failed, entry.currentName, avahi_strerror(avahi_client_errno(c)));
                return;
            }
        }
        // A filled group is already submitted, and adding to it again would clash with itself.
        // Groups that were reset are empty and pass.
        if (!avahi_entry_group_is_empty(entry.group)) return;
        const char* domain = entry.service.domain.empty() ? nullptr : entry.service.domain.c_str();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int result = avahi_entry_group_add_service(
                entry.group, AVAHI_IF_UNSPEC, entry.service.ipv4Only ? AVAHI_PROTO_INET : AVAHI_PROTO_UNSPEC,
                static_cast<AvahiPublishFlags>(0), entry.currentName.c_str(), entry.service.type.c_str(), domain,
                nullptr, entry.service.port, static_cast<char*>(nullptr));
            // This is a clash the daemon sees at once, such as with another service on this host.
            // Clashes found on the network come later through groupCallback.
            if (result == AVAHI_ERR_COLLISION) {
                rename(entry);
                continue;
            }
            if (result < 0) {
                emit(entry, BonjourEvent::Kind::failed, entry.currentName, avahi_strerror(result));
                return;
            }
            const int committed = avahi_entry_group_commit(entry.group);
            if (committed < 0) {
                emit(entry, BonjourEvent::Kind::failed, entry.currentName, avahi_strerror(committed));
            }
            return;
        }
    }

    static void clientCallback(AvahiClient* c, AvahiClientState state, void* userdata) {
        CallbackScope scope;
        auto& self = *static_cast<Impl*>(userdata);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                // Runs at the first start and after each restart or host name change. Entries
                // whose groups were reset or freed are added again under the name they last had.
                for (auto& [id, entry] : self.entries) {
                    entry->toldUnavailable = false;
                    self.addService(*entry, c);
                }
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host name changed under us; re-add once the daemon runs again.
                for (auto& [id, entry] : self.entries) {
                    if (entry->group) avahi_entry_group_reset(entry->group);
                }
                break;
            case AVAHI_CLIENT_CONNECTING:
                for (auto& [id, entry] : self.entries) {
                    self.tellUnavailable(*entry, "the Avahi daemon is not running");
                }
                break;
            case AVAHI_CLIENT_FAILURE: {
                const int error = avahi_client_errno(c);
                if (error == AVAHI_ERR_DISCONNECTED) {
                    // The daemon went away: start over and wait for it to come back.
                    for (auto& [id, entry] : self.entries) {
                        // The groups belong to the dying client. A null group makes addService
                        // create one on the new client.
                        if (entry->group) avahi_entry_group_free(entry->group);
                        entry->group = nullptr;
                    }
                    avahi_client_free(c);
                    self.client = nullptr;
                    self.connectClient();
                    // The system bus itself may be out of reach. The client then stays null, and
                    // the next publish tries to connect again.
                    if (!self.client) {
                        for (auto& [id, entry] : self.entries) self.tellUnavailable(*entry, self.clientError);
                    }
                } else {
                    for (auto& [id, entry] : self.entries) {
                        self.tellUnavailable(*entry, avahi_strerror(error));
                    }
                }
                break;
            }
        }
    }

    static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        CallbackScope scope;
        auto& entry = *static_cast<Entry*>(userdata);
        // Avahi can call this from within avahi_entry_group_new, before addService has stored the
        // result.
        entry.group = g;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                emit(entry, BonjourEvent::Kind::registered, entry.currentName);
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                rename(entry);
                // The reset empties the group; without it addService would return early and the
                // new name would never be submitted.
                avahi_entry_group_reset(g);
                addService(entry, avahi_entry_group_get_client(g));
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                emit(entry, BonjourEvent::Kind::failed, entry.currentName,
                     avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
                break;
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                break;
        }
    }
};

namespace {

// Owns the advertisement: destroying it withdraws the service and drops its handler.
class AvahiRegistration final : public BonjourRegistration {
public:
    AvahiRegistration(std::shared_ptr<AvahiBonjourPublisher::Impl> impl, uint64_t id)
        : impl_(std::move(impl)), id_(id) {}
    ~AvahiRegistration() override {
        AvahiBonjourPublisher::Impl::Locked lock(*impl_);
        auto it = impl_->entries.find(id_);
        if (it == impl_->entries.end()) return;
        // The group goes first because its callback context points at the entry erased next.
        if (it->second->group) avahi_entry_group_free(it->second->group);
        impl_->entries.erase(it);
    }

private:
    std::shared_ptr<AvahiBonjourPublisher::Impl> impl_;
    uint64_t id_;
};

}  // namespace

AvahiBonjourPublisher::AvahiBonjourPublisher() : impl_(std::make_shared<Impl>()) {}
AvahiBonjourPublisher::~AvahiBonjourPublisher() = default;

std::unique_ptr<BonjourRegistration> AvahiBonjourPublisher::publish(const BonjourService& service,
                                                                    EventHandler onEvent) {
    impl_->ensureStarted();
    Impl::Locked lock(*impl_);
    // The order matters: Locked reads tInsideCallback when it is built, so opening the scope first
    // would make it skip the lock.
    CallbackScope scope;  // handlers and Avahi may call back at once; we hold the lock already
    if (impl_->poll && !impl_->client) impl_->connectClient();  // the bus may be back by now
    const uint64_t id = impl_->nextId++;
    auto entry = std::make_unique<Impl::Entry>();
    entry->service = service;
    entry->currentName = service.name;
    entry->handler = std::move(onEvent);
    Impl::Entry& ref = *entry;
    impl_->entries.emplace(id, std::move(entry));
    // The client reports only changes of state, so a new entry has to be matched to the present
    // state here. In the states not handled below it waits for clientCallback.
    if (!impl_->client) {
        impl_->tellUnavailable(ref, impl_->clientError);
    } else if (avahi_client_get_state(impl_->client) == AVAHI_CLIENT_S_RUNNING) {
        impl_->addService(ref, impl_->client);
    } else if (avahi_client_get_state(impl_->client) == AVAHI_CLIENT_CONNECTING) {
        impl_->tellUnavailable(ref, "the Avahi daemon is not running");
    }
    return std::make_unique<AvahiRegistration>(impl_, id);
}

BonjourPublisher& systemBonjourPublisher() {
    static auto* publisher = new AvahiBonjourPublisher();  // lives for the process
    return *publisher;
}

}  // namespace platform
