/*
 * Runs shortcut requests one at a time on a serial queue, refuses them once too many are pending,
 * and moves to a new queue when the current one stops finishing work. A request becomes a ticket
 * that is counted, posted, run and then counted off, while a timer on a second queue watches for
 * stalls. Each posted block carries the generation it was posted under, and a swap raises that
 * number, which turns blocks left on the old queue into no-ops.
 */
#include "net/ShortcutsWorkQueue.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/log/LumaroGestureLog.h"
#include "l10n/LMText.h"

namespace {

using lumaro_log::log;

}  // namespace

// Instances must be owned by a shared_ptr, because the posted blocks and the watchdog reach back
// through `weak_from_this`.
std::shared_ptr<ShortcutsWorkQueue> ShortcutsWorkQueue::make(Environment environment) {
    return std::shared_ptr<ShortcutsWorkQueue>(new ShortcutsWorkQueue(std::move(environment)));
}

ShortcutsWorkQueue::ShortcutsWorkQueue(Environment environment)
    : env_(std::move(environment)),
      queue_(env_.executor.makeSerialQueue(kQueueLabel, platform::Priority::userInitiated)),
      lastDoneAt_(env_.clock.wallTime()) {}

ShortcutsWorkQueue::~ShortcutsWorkQueue() {
    std::lock_guard lock(watchdogLock_);
    if (watchdog_) watchdog_->cancel();
}

int ShortcutsWorkQueue::pendingCount() const {
    std::lock_guard lock(pendingLock_);
    return pending_;
}

std::string ShortcutsWorkQueue::currentQueueLabel() const {
    std::lock_guard lock(queueLock_);
    return queue_->label();
}

void ShortcutsWorkQueue::enqueueShortcutsWork(const ShortcutsCenterEnvelope& envelope) {
    ensureShortcutsWatchdog();
    uint64_t generation = 0;
    bool full = false;
    auto ticket = std::make_shared<Ticket>();
    ticket->envelope = envelope;
    ticket->t0 = env_.clock.uptime();
    {
        // The limit check and the count share one lock, so two callers cannot both take the last
        // place. The depth includes the ticket itself: with 2 pending, the next gets 3.
        std::lock_guard lock(pendingLock_);
        if (pending_ >= kMaxPending) {
            full = true;
        } else {
            ticket->depth = ++pending_;
            ticket->generation = generation = generation_;
            waiting_.push_back(ticket);
        }
    }
    if (full) {
        // `pendingCount` takes `pendingLock_` itself, so it is called only after the block above
        // has released it.
        const int m = pendingCount();
        log("快捷指令中心：op=" + LumaroGestureLog::escaped(envelope.op) + " 被回绝 —— 队列已积压 " +
            std::to_string(m) + " 条（上限 " + std::to_string(kMaxPending) + "），" + "多半是前面有一条卡住了");
        ShortcutsCenterEnvelope busy;
        busy.op = "ack";
        busy.ok = false;
        busy.message = LMFormat("Mac 正忙（还有 %@ 条没跑完），这条先跳过了", {m});
        env_.sendToPeer(LumaroMessage::shortcutsCenter(std::move(busy)));
        return;
    }
    // A swap may come between counting the ticket and posting it. A ticket counted under
    // generation 0 is then reposted under 1, and the block posted below, still carrying 0, finds
    // the mismatch and returns.
    platform::QueuePtr queue;
    {
        std::lock_guard lock(queueLock_);
        queue = queue_;
    }
    post(*queue, std::move(ticket), generation);
}

void ShortcutsWorkQueue::post(platform::Queue& queue, std::shared_ptr<Ticket> ticket, uint64_t generation) {
    std::weak_ptr<ShortcutsWorkQueue> weak = weak_from_this();
    auto center = env_.center;
    queue.async([weak, center, ticket, generation] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->pendingLock_);
            // Moved to a fresh queue while it waited here: it runs there, once.
            if (ticket->started || ticket->generation != generation) return;
            ticket->started = true;
            std::erase(self->waiting_, ticket);
        }
        // No lock is held here, so a request that hangs blocks neither new arrivals nor the
        // watchdog.
        center->handle(ticket->envelope);
        // `t0` was taken on arrival, so this includes the time spent waiting behind earlier
        // requests.
        const double elapsed = self->env_.clock.uptime() - ticket->t0;
        if (elapsed > kSlowRunLog) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f", elapsed);
            log("快捷指令中心：op=" + LumaroGestureLog::escaped(ticket->envelope.op) + " 在**后台队列**上花了 " +
                seconds + "s（排队深度 " + std::to_string(ticket->depth) + "；已不在收包队列上，不挤占心跳）");
        }
        self->finish(generation);
    });
}

// `pending_` covers the running item and the waiting ones. If a swap cuts it from 3 to the 2 still
// waiting, a late finish of the abandoned item must not lower it to 1.
void ShortcutsWorkQueue::finish(uint64_t generation) {
    std::lock_guard lock(pendingLock_);
    // An item of an abandoned queue belongs to no count any more.
    if (generation != generation_) return;
    if (pending_ > 0) --pending_;
    lastDoneAt_ = env_.clock.wallTime();
}

void ShortcutsWorkQueue::ensureShortcutsWatchdog() {
    std::lock_guard lock(watchdogLock_);
    if (watchdog_) return;
    // The timer needs its own queue: on the work queue, a stuck item would keep it from ever
    // firing.
    watchdogQueue_ = env_.executor.makeSerialQueue(kWatchdogLabel, platform::Priority::utility);
    std::weak_ptr<ShortcutsWorkQueue> weak = weak_from_this();
    watchdog_ = watchdogQueue_->repeating(kWatchdogInterval, [weak] {
        if (auto self = weak.lock()) self->checkShortcutsQueueStall();
    });
}

void ShortcutsWorkQueue::checkShortcutsQueueStall() {
    const double now = env_.clock.wallTime();
    int pending = 0;
    double idle = 0;
    {
        std::lock_guard lock(pendingLock_);
        pending = pending_;
        // An empty queue is healthy, so idle time never piles up.
        if (pending == 0) {
            lastDoneAt_ = now;
            return;
        }
        // Idle time runs from the last finished item, swap or tick that found nothing pending, not
        // from the start of the current item.
        idle = now - lastDoneAt_;
    }
    if (idle <= kStallAfter) return;
    if (stallLog_.allow(now)) {
        log("⚠️ 快捷指令：工作队列疑似卡死 " + std::to_string(static_cast<long long>(idle)) + "s" +
            "（积压 " + std::to_string(pending) + " 条，" + "15" + "s 内没跑完过一条）");
    }
    if (now - lastQueueSwapAt_ > kSwapInterval) {
        lastQueueSwapAt_ = now;
        auto fresh = env_.executor.makeSerialQueue(kRecoveredQueueLabel, platform::Priority::userInitiated);
        {
            // The queue is replaced before the generation rises, so a ticket counted under the new
            // generation always finds the fresh queue. The other way round, it could be posted
            // behind the stuck item and not be moved by this swap.
            std::lock_guard lock(queueLock_);
            queue_ = fresh;
        }
        // Only the item that is running is given up: the requests still waiting behind it go
        // to the fresh queue in their order and count there, so none is lost unanswered.
        std::vector<std::shared_ptr<Ticket>> moved;
        uint64_t generation = 0;
        {
            std::lock_guard lock(pendingLock_);
            generation = ++generation_;
            moved.swap(waiting_);
            for (auto& ticket : moved) ticket->generation = generation;
            // The moved tickets stay listed as waiting until they start, so a later swap can move
            // them again.
            waiting_ = moved;
            pending_ = static_cast<int>(moved.size());
            // Gives the fresh queue a full `kStallAfter` before it can be judged stuck.
            lastDoneAt_ = now;
        }
        log("🔧 快捷指令：已换一条新工作队列并清零闸门 —— 卡死的那条被放弃（它占的资源随进程退出才释放），"
            "现在起新的指令会正常执行，不必重启 Mac 端");
        if (!moved.empty()) {
            log("快捷指令：卡住那条后面排着的 " + std::to_string(moved.size()) + " 条请求已移到新队列");
        }
        for (auto& ticket : moved) post(*fresh, ticket, generation);
    }
}
