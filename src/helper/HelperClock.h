#pragma once

namespace corvix {

// Time and waiting go through this seam so that every wait of the health checks can be driven
// by a test clock instead of real sleeps.
class HelperClock {
public:
    virtual ~HelperClock() = default;
    // Seconds since 1970; ages of the app and of its heartbeat are measured on it.
    virtual double wallTime() const = 0;
    // Monotonic seconds; the deadlines of waits use it.
    virtual double uptime() const = 0;
    virtual void sleep(double seconds) = 0;
};

class RealHelperClock final : public HelperClock {
public:
    double wallTime() const override;
    double uptime() const override;
    void sleep(double seconds) override;
};

}  // namespace corvix
