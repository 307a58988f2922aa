#include "platform/linux/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <future>

namespace platform::qt {

QtMainQueue::QtMainQueue(const Clock& clock) : clock_(clock), receiver_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::async(Task task) {
    QMetaObject::invokeMethod(receiver_.get(), std::move(task), Qt::QueuedConnection);
}

CancelToken QtMainQueue::asyncAfter(double seconds, Task task) {
    CancelToken token;
    const double due = now() + std::max(0.0, seconds);
    // The timer is armed on the GUI thread, where it must live; the time spent getting there
    // comes off the wait.
    async([this, due, token, task = std::move(task)]() mutable {
        if (token.isCancelled()) return;
        const double left = std::max(0.0, due - now());
        const int ms = static_cast<int>(std::ceil(left * 1000.0));
        QTimer::singleShot(ms, Qt::PreciseTimer, receiver_.get(), [token, task = std::move(task)] {
            if (!token.isCancelled()) task();
        });
    });
    return token;
}

void QtMainQueue::sync(Task task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> done;
    async([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

bool QtMainQueue::isCurrent() const { return QThread::currentThread() == receiver_->thread(); }

void QtMainQueue::run() { QCoreApplication::exec(); }

void QtMainQueue::stop() {
    // exit() must reach the loop on its own thread.
    QMetaObject::invokeMethod(
        receiver_.get(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace platform::qt
