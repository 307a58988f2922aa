#include <csignal>

#include "platform/DetachedProcess.h"

namespace platform {

bool FakeProcessSpawner::Child::isRunning() {
    std::lock_guard lock(mutex_);
    return running_;
}

void FakeProcessSpawner::Child::kill(int signal) {
    std::lock_guard lock(mutex_);
    signals_.push_back(signal);
    if (signal == SIGKILL || signal == SIGTERM) running_ = false;
}

void FakeProcessSpawner::Child::finish() {
    std::lock_guard lock(mutex_);
    running_ = false;
}

std::vector<int> FakeProcessSpawner::Child::signals() const {
    std::lock_guard lock(mutex_);
    return signals_;
}

std::shared_ptr<SpawnedProcess> FakeProcessSpawner::spawn(const SpawnRequest& request, std::string* error) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (failure_) {
        if (error) *error = *failure_;
        failure_.reset();
        return nullptr;
    }
    auto child = std::make_shared<Child>(nextPid_++);
    children_.push_back(child);
    return child;
}

void FakeProcessSpawner::failNext(std::string reason) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(reason);
}

std::vector<SpawnRequest> FakeProcessSpawner::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::shared_ptr<FakeProcessSpawner::Child>> FakeProcessSpawner::children() const {
    std::lock_guard lock(mutex_);
    return children_;
}

}  // namespace platform
