#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "display/session/MacDisplayInputApplier.h"
#include "display/session/DisplayInputContext.h"

// The streamed display's input applier as its neighbours reach it. The applier is made after
// them and holds them in turn, so they keep only a weak reference, given once it exists. Every
// call takes the applier's input lock; it is recursive, and the session's control path already
// holds it when a neighbour calls back, so nothing waits on itself. Without an applier a call
// answers `otherwise`.
class StreamedApplier {
public:
    void attach(std::shared_ptr<MacDisplayInputApplier> applier) {
        std::lock_guard lock(mutex_);
        applier_ = std::move(applier);
    }

    template <class Body, class Result>
    Result with(Body body, Result otherwise) {
        std::shared_ptr<MacDisplayInputApplier> applier;
        {
            std::lock_guard lock(mutex_);
            applier = applier_.lock();
        }
        if (!applier) return otherwise;
        std::lock_guard input(DisplayInputContext::inputLock());
        return body(*applier);
    }

    template <class Body>
    void run(Body body) {
        with(
            [&](MacDisplayInputApplier& a) {
                body(a);
                return true;
            },
            false);
    }

private:
    std::mutex mutex_;
    std::weak_ptr<MacDisplayInputApplier> applier_;
};
