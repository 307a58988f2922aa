/*
 * Simulates app processes as entries with a start and an optional end on the uptime scale, so
 * moving the test clock is what makes them appear and vanish. Launches add entries, signals set
 * their ends, and queries compare both with the present uptime. Ended entries stay in the table
 * and are filtered out when read.
 */
#include "helper/sim/SimAppTable.h"

#include <signal.h>

#include <algorithm>

#include "helper/sim/TestHelperClock.h"

namespace corvix {

int SimAppTable::add(double appearsAt, bool hasLaunchDate, Reactions reactions) {
    const int pid = nextPid_++;
    entries_.push_back({pid, appearsAt, hasLaunchDate, std::nullopt, reactions});
    return pid;
}

int SimAppTable::addRunning(double secondsAgo, Reactions reactions) {
    return add(clock_.uptime() - secondsAgo, true, reactions);
}

int SimAppTable::addRunningWithoutLaunchDate(Reactions reactions) { return add(clock_.uptime(), false, reactions); }

bool SimAppTable::alive(const Entry& entry) const {
    const double now = clock_.uptime();
    // The end is exclusive: a kill with a delay of 0.0 takes effect at the same clock reading.
    return now >= entry.appearsAt && (!entry.endsAt || now < *entry.endsAt);
}

bool SimAppTable::isAlive(int pid) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.pid == pid && alive(e); });
}

// The pointer goes into the vector, so it is valid only until the next add.
SimAppTable::Entry* SimAppTable::find(const AppProcess& app) {
    for (auto& entry : entries_) {
        // runningApps() hands out the pid as startTicks too; an identity with any other value
        // matches nothing.
        if (entry.pid == app.pid && static_cast<uint64_t>(entry.pid) == app.startTicks) {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<AppProcess> SimAppTable::runningApps() {
    std::vector<const Entry*> live;
    for (const auto& entry : entries_) {
        if (alive(entry)) live.push_back(&entry);
    }
    std::stable_sort(live.begin(), live.end(),
                     [](const Entry* a, const Entry* b) { return a->appearsAt < b->appearsAt; });
    std::vector<AppProcess> apps;
    // Turns uptime into wall time: with wall 1,800,000,000 and uptime 1000, an app that appeared
    // at 970 gets launch date 1,799,999,970.
    const double wallOffset = clock_.wallTime() - clock_.uptime();
    for (const Entry* entry : live) {
        AppProcess app;
        app.pid = entry->pid;
        app.startTicks = static_cast<uint64_t>(entry->pid);
        if (entry->hasLaunchDate) app.launchDate = entry->appearsAt + wallOffset;
        apps.push_back(app);
    }
    return apps;
}

bool SimAppTable::exists(const AppProcess& app) {
    const Entry* entry = find(app);
    return entry != nullptr && alive(*entry);
}

void SimAppTable::endAfter(Entry& entry, double seconds) {
    const double at = clock_.uptime() + seconds;
    // The earliest end wins: a quit at 1000 due at 1001 is cut short by an instant kill at 1000.5,
    // and a later quit cannot prolong it.
    if (!entry.endsAt || at < *entry.endsAt) entry.endsAt = at;
}

bool SimAppTable::deliver(const AppProcess& app, int number, std::optional<double> Reactions::*endsAfter) {
    // Recorded before the lookup, so signals to ended or unknown processes show up as well.
    signals_.push_back({app.pid, number, clock_.uptime()});
    Entry* entry = find(app);
    if (entry == nullptr || !alive(*entry)) return false;
    if (const auto after = entry->reactions.*endsAfter) endAfter(*entry, *after);
    return true;
}

bool SimAppTable::requestQuit(const AppProcess& app) { return deliver(app, SIGTERM, &Reactions::quitsAfterTerm); }

bool SimAppTable::forceQuit(const AppProcess& app) { return deliver(app, SIGKILL, &Reactions::vanishesAfterKill); }

LaunchOutcome SimAppTable::run(const std::vector<std::string>& argv, bool detached) {
    launches_.push_back({argv, detached, clock_.uptime()});
    LaunchOutcome outcome;
    if (launchBehaviour.cannotRun) {
        outcome.error = launchBehaviour.error;
        return outcome;
    }
    outcome.started = true;
    outcome.exitStatus = launchBehaviour.exitStatus;
    // The entry is added now but counts as alive only later: launched at 1000 with 1.5, it is seen
    // from 1001.5. This happens whatever the exit status is.
    if (launchBehaviour.appearsAfter) {
        add(clock_.uptime() + *launchBehaviour.appearsAfter, launchBehaviour.withLaunchDate, launchBehaviour.reactions);
    }
    return outcome;
}

}  // namespace corvix
