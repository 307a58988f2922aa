#include "platform/ChildProcess.h"

namespace platform {

ProcessResult FakeProcessRunner::run(const ProcessRequest& request) {
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!request.arguments.empty()) {
            auto it = responders_.find(request.arguments[0]);
            if (it != responders_.end()) responder = it->second;
        }
        if (!responder) responder = fallback_;
    }
    if (responder) return responder(request);
    return exited(0);
}

void FakeProcessRunner::respond(const std::string& program, Responder responder) {
    std::lock_guard lock(mutex_);
    responders_[program] = std::move(responder);
}

void FakeProcessRunner::respondDefault(Responder responder) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(responder);
}

std::vector<ProcessRequest> FakeProcessRunner::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

ProcessResult FakeProcessRunner::exited(int code, std::string out, std::string err) {
    ProcessResult r;
    r.launched = true;
    r.exitCode = code;
    r.standardOutput = std::move(out);
    r.standardError = std::move(err);
    return r;
}

}  // namespace platform
