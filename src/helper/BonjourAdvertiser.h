#pragma once

#include <cstdint>
#include <string>

namespace corvix {

class HelperLog;

// Publishes the helper's Bonjour service; success and failure are only logged, never retried.
class BonjourAdvertiser {
public:
    virtual ~BonjourAdvertiser() = default;
    virtual void publish(uint16_t port) = 0;

    // The lines every backend writes.
    static void logPublished(HelperLog& log, const std::string& name, uint16_t port);
    static void logFailure(HelperLog& log, int code, const std::string& description);
};

// For a helper built without Bonjour support: every publish fails with one log line.
class NoBonjourAdvertiser final : public BonjourAdvertiser {
public:
    explicit NoBonjourAdvertiser(HelperLog& log) : log_(log) {}
    void publish(uint16_t port) override;

private:
    HelperLog& log_;
};

}  // namespace corvix
