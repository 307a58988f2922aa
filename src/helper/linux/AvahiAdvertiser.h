#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "helper/BonjourAdvertiser.h"

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

namespace corvix {

// Bonjour through the Avahi daemon, on a poll thread of Avahi's own. Without a daemon the
// publish fails with one log line and the helper goes on serving.
class AvahiAdvertiser final : public BonjourAdvertiser {
public:
    explicit AvahiAdvertiser(HelperLog& log);
    ~AvahiAdvertiser() override;

    void publish(uint16_t port) override;

private:
    static void clientChanged(AvahiClient* client, int state, void* self);
    static void groupChanged(AvahiEntryGroup* group, int state, void* self);
    // On the poll thread.
    void addService(AvahiClient* client);
    // The name Avahi suggests after a collision ("CorvixHelper #2", ...).
    void takeAlternativeName();
    void fail(int code);

    HelperLog& log_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::string name_;
    uint16_t port_ = 0;
    bool failed_ = false;
};

}  // namespace corvix
