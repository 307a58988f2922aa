/*
 * Keeps one process-wide list of names behind one mutex. list() copies the names under the lock,
 * so logLine() builds its text from that copy without holding it.
 */
#include "platform/IdleStandIns.h"

#include <algorithm>
#include <mutex>

namespace idle_stand_ins {

namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

// Callers hold mutex() while they use the reference. The vector is not destroyed at exit.
std::vector<std::string>& names() {
    static auto* list = new std::vector<std::string>();
    return *list;
}

}  // namespace

void note(std::string_view name) {
    std::lock_guard lock(mutex());
    auto& list = names();
    if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
}

std::vector<std::string> list() {
    std::lock_guard lock(mutex());
    return names();
}

std::string logLine() {
    const auto all = list();
    std::string line = "🧩 装配：" + std::to_string(all.size()) + " 个接口仍是空实现";
    for (size_t i = 0; i < all.size(); ++i) line += (i == 0 ? "：" : ", ") + all[i];
    return line;
}

void resetForTesting() {
    std::lock_guard lock(mutex());
    names().clear();
}

}  // namespace idle_stand_ins
