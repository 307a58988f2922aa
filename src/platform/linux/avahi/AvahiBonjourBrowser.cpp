#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <mutex>
#include <set>
#include <string>

#include "platform/Bonjour.h"

namespace platform {

namespace {

// One browse with a client and poll of its own, so that it starts and ends on its own terms.
// Events come from Avahi's thread.
class AvahiBrowse final : public BonjourBrowse {
public:
    AvahiBrowse(const std::string& type, BonjourBrowser::EventHandler onEvent) : onEvent_(std::move(onEvent)) {
        poll_ = avahi_threaded_poll_new();
        if (!poll_) {
            emit({BonjourBrowseEvent::Kind::failed, 0, "Avahi 轮询建不起来"});
            return;
        }
        int error = 0;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiBrowse::onClient, this,
                                   &error);
        if (!client_) {
            reportError(error);
            return;
        }
        // On a bus without the daemon the client waits for one to come; a browse cannot start.
        if (avahi_client_get_state(client_) == AVAHI_CLIENT_CONNECTING) {
            emit({BonjourBrowseEvent::Kind::unavailable, 0, avahi_strerror(AVAHI_ERR_NO_DAEMON)});
            return;
        }
        browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(), nullptr,
                                             AvahiLookupFlags(0), &AvahiBrowse::onBrowse, this);
        if (!browser_) {
            reportError(avahi_client_errno(client_));
            return;
        }
        avahi_threaded_poll_start(poll_);
    }

    ~AvahiBrowse() override {
        if (poll_) avahi_threaded_poll_stop(poll_);
        if (browser_) avahi_service_browser_free(browser_);
        if (client_) avahi_client_free(client_);
        if (poll_) avahi_threaded_poll_free(poll_);
    }

private:
    void emit(const BonjourBrowseEvent& event) {
        if (onEvent_) onEvent_(event);
    }

    void reportError(int error) {
        // The daemon refusing us is the local network denied; no daemon says nothing either way.
        if (error == AVAHI_ERR_ACCESS_DENIED || error == AVAHI_ERR_NOT_PERMITTED) {
            emit({BonjourBrowseEvent::Kind::denied, 0, avahi_strerror(error)});
        } else if (error == AVAHI_ERR_NO_DAEMON) {
            // No daemon, or not even the system bus it would be on: the user can install it.
            emit({BonjourBrowseEvent::Kind::unavailable, 0, avahi_strerror(error)});
        } else {
            emit({BonjourBrowseEvent::Kind::failed, 0, avahi_strerror(error)});
        }
    }

    static void onClient(AvahiClient* client, AvahiClientState state, void* context) {
        auto* self = static_cast<AvahiBrowse*>(context);
        if (state == AVAHI_CLIENT_FAILURE) self->reportError(avahi_client_errno(client));
    }

    static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<AvahiBrowse*>(context);
        const std::string key = std::to_string(interface) + "/" + std::to_string(protocol) + "/" + (name ? name : "") +
                                "." + (type ? type : "") + (domain ? domain : "");
        switch (event) {
            case AVAHI_BROWSER_NEW:
                self->found_.insert(key);
                self->emit({BonjourBrowseEvent::Kind::results, self->found_.size(), {}});
                break;
            case AVAHI_BROWSER_REMOVE:
                self->found_.erase(key);
                self->emit({BonjourBrowseEvent::Kind::results, self->found_.size(), {}});
                break;
            case AVAHI_BROWSER_FAILURE:
                self->reportError(avahi_client_errno(avahi_service_browser_get_client(browser)));
                break;
            case AVAHI_BROWSER_ALL_FOR_NOW:
            case AVAHI_BROWSER_CACHE_EXHAUSTED:
                break;
        }
    }

    BonjourBrowser::EventHandler onEvent_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    std::set<std::string> found_;  // on Avahi's thread only
};

class AvahiBonjourBrowser final : public BonjourBrowser {
public:
    std::unique_ptr<BonjourBrowse> browse(const std::string& type, EventHandler onEvent) override {
        return std::make_unique<AvahiBrowse>(type, std::move(onEvent));
    }
};

}  // namespace

BonjourBrowser& systemBonjourBrowser() {
    static auto* browser = new AvahiBonjourBrowser();  // lives for the process
    return *browser;
}

}  // namespace platform
