/*
 * Announces the helper's port as a network service through Avahi. publish creates the poll object
 * and the client, then starts the poll thread; a running client leads to addService, which fills
 * and commits the entry group, and groupChanged later reports success, a name collision or a
 * failure. The members carry no lock: callbacks come on the publishing thread until the poll
 * thread starts, and on that thread afterwards.
 */
#include "helper/linux/AvahiAdvertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include "helper/HelperConstants.h"
#include "helper/HelperLog.h"

namespace corvix {

namespace {

// Avahi wants the type and domain without the final dot.
std::string withoutFinalDot(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

AvahiAdvertiser::AvahiAdvertiser(HelperLog& log) : log_(log), name_(bonjourName) {}

AvahiAdvertiser::~AvahiAdvertiser() {
    // The thread stops first, so that no callback runs while the client is being freed; the poll
    // object goes last because the client uses it.
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr) avahi_client_free(client_);  // frees the group with it
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
}

void AvahiAdvertiser::publish(uint16_t port) {
    if (poll_ != nullptr) return;  // published once for the life of the process
    port_ = port;
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) {
        fail(AVAHI_ERR_NO_MEMORY);
        return;
    }
    int error = 0;
    // The poll thread is not running yet, so the first callbacks come on this thread.
    client_ = avahi_client_new(
        avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
        [](AvahiClient* c, AvahiClientState s, void* self) { clientChanged(c, static_cast<int>(s), self); }, this,
        &error);
    if (client_ == nullptr) {
        fail(error);
        // Back to null, so that the destructor does not free the poll object a second time.
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        return;
    }
    if (avahi_threaded_poll_start(poll_) < 0) fail(AVAHI_ERR_FAILURE);
}

void AvahiAdvertiser::fail(int code) {
    // Only the first failure is logged; later ones are dropped.
    if (failed_) return;
    failed_ = true;
    logFailure(log_, code, avahi_strerror(code));
}

void AvahiAdvertiser::clientChanged(AvahiClient* client, int state, void* context) {
    auto* self = static_cast<AvahiAdvertiser*>(context);
    switch (static_cast<AvahiClientState>(state)) {
        case AVAHI_CLIENT_S_RUNNING:
            // The client is passed along because this can run inside avahi_client_new, before
            // client_ is set.
            self->addService(client);
            break;
        case AVAHI_CLIENT_FAILURE:
            self->fail(avahi_client_errno(client));
            break;
        default:
            break;
    }
}

void AvahiAdvertiser::groupChanged(AvahiEntryGroup* group, int state, void* context) {
    auto* self = static_cast<AvahiAdvertiser*>(context);
    switch (static_cast<AvahiEntryGroupState>(state)) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            logPublished(self->log_, self->name_, self->port_);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION: {
            // Another host took the name: move on to "CorvixHelper #2" and so on, as Bonjour
            // does by itself elsewhere.
            self->takeAlternativeName();
            // Emptying the group lets addService get past its check for an empty group and
            // register the new name.
            avahi_entry_group_reset(group);
            self->addService(avahi_entry_group_get_client(group));
            break;
        }
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->fail(avahi_client_errno(avahi_entry_group_get_client(group)));
            break;
        default:
            break;
    }
}

void AvahiAdvertiser::takeAlternativeName() {
    // Avahi allocates the text, so it is copied into name_ and then released with avahi_free.
    char* next = avahi_alternative_service_name(name_.c_str());
    name_ = next;
    avahi_free(next);
}

void AvahiAdvertiser::addService(AvahiClient* client) {
    if (group_ == nullptr) {
        group_ = avahi_entry_group_new(
            client,
            [](AvahiEntryGroup* g, AvahiEntryGroupState s, void* self) { groupChanged(g, static_cast<int>(s), self); },
            this);
        if (group_ == nullptr) {
            fail(avahi_client_errno(client));
            return;
        }
    }
    // A group that already has its entry is left alone when the running state is reported again.
    if (!avahi_entry_group_is_empty(group_)) return;
    const std::string type = withoutFinalDot(bonjourType);
    const std::string domain = withoutFinalDot(bonjourDomain);
    const auto add = [&] {
        return avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                             name_.c_str(), type.c_str(), domain.c_str(), nullptr, port_, nullptr);
    };
    int result = add();
    // This collision is with a service on the same host and is returned at once, while one with
    // another host arrives later in groupChanged. add reads name_ on each call, so the second try
    // uses the new name; a second collision counts as a failure.
    if (result == AVAHI_ERR_COLLISION) {
        takeAlternativeName();
        result = add();
    }
    // A successful commit only starts the registration; logPublished waits for the established
    // state.
    if (result >= 0) result = avahi_entry_group_commit(group_);
    if (result < 0) fail(result);
}

}  // namespace corvix
