/*
 * Moves one display to the desktop origin so that it becomes the main one, and later puts the
 * former arrangement back. setMain notes the origin of each active display, then shifts the target
 * and the current main display in one configuration; the recording is kept once that configuration
 * succeeds. restore replays the recording and clears it on success, or hands over to
 * restoreWithoutLayout when there is none. A failed call returns false and leaves the recording as
 * it was, so it can be tried again.
 */
#include "display/service/MacPrimaryDisplay.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string>

#include "core/log/LumaroGestureLog.h"

namespace {

// Nearest whole number, halves away from zero.
int whole(double v) { return static_cast<int>(std::lround(v)); }

using lumaro_log::log;

}  // namespace

std::vector<uint32_t> MacPrimaryDisplay::activeDisplays() const {
    std::vector<uint32_t> ids;
    for (const auto& d : displays_->activeDisplays()) ids.push_back(d.id);
    return ids;
}

// Zero means no display and is turned away first, so it cannot match a main display id of 0.
bool MacPrimaryDisplay::isMain(uint32_t id) const { return id != 0 && id == displays_->mainDisplayID(); }

bool MacPrimaryDisplay::setMain(uint32_t target) {
    const auto active = activeDisplays();
    const auto isActive = [&](uint32_t id) { return std::find(active.begin(), active.end(), id) != active.end(); };
    if (target == 0 || !isActive(target)) {
        log("🖥 主显示器" + std::string("：这块屏还没建好（displayID=") + std::to_string(target) +
            "）⇒ 无法设为主屏");
        return false;
    }
    if (isMain(target)) {
        log("🖥 主显示器：这块屏已经是主显示器，无需改动");
        return true;
    }
    Layout chosen;
    // A recording whose promoted display is still active is used again, even for another target:
    // the desktop is already rearranged by then, and a fresh one would lose the arrangement from
    // before the first switch.
    if (saved_ && isActive(saved_->promotedID)) {
        chosen = *saved_;
    } else {
        for (const uint32_t id : active) {
            const auto b = displays_->bounds(id);
            chosen.origins.emplace_back(id, platform::Point{b.x, b.y});
        }
        chosen.formerMainID = displays_->mainDisplayID();
        chosen.promotedID = target;
        const auto tb = displays_->bounds(target);
        chosen.promotedOrigin = {tb.x, tb.y};
        if (saved_) log("🖥 主显示器" + std::string("：勾选前的快照已失效（那块屏不在了）⇒ 重新记录一份"));
    }
    const uint32_t currentMain = displays_->mainDisplayID();
    const double w = displays_->bounds(target).width;
    auto config = displays_->beginConfiguration();
    if (!config) {
        log("🖥 主显示器" + std::string("：CGBeginDisplayConfiguration 失败（拿不到配置句柄）"));
        return false;
    }
    // With a target 1366 pt wide, the target goes to (0,0) and the old main display to (1366,0),
    // so the two touch without overlapping.
    config->configureOrigin(target, 0, 0);
    if (currentMain != 0 && currentMain != target && isActive(currentMain)) {
        config->configureOrigin(currentMain, whole(w), 0);
    }
    const int32_t result = config->complete(platform::ConfigureScope::forSession);
    if (result != platform::DisplayError::success) {
        log("🖥 主显示器：设主屏失败（CGError=" + std::to_string(result) + "）" +
            "target=" + std::to_string(target) + " main=" + std::to_string(currentMain));
        return false;
    }
    const size_t recorded = chosen.origins.size();
    saved_ = std::move(chosen);
    log("🖥 主显示器：✅ 已把虚拟屏 " + std::to_string(target) + " 设为主显示器" + "（原主屏 " +
        std::to_string(currentMain) + " 移到 " + std::to_string(whole(w)) + "pt 处；" + "快照里 " +
        std::to_string(recorded) + " 块屏）");
    return true;
}

bool MacPrimaryDisplay::restore(const std::function<uint32_t()>& currentVirtualID) {
    if (!saved_) return restoreWithoutLayout(currentVirtualID);
    const auto active = activeDisplays();
    const std::set<uint32_t> ids(active.begin(), active.end());
    const auto isActive = [&](uint32_t id) { return id != 0 && ids.count(id) != 0; };
    const uint32_t currentPromoted = currentVirtualID ? currentVirtualID() : 0;
    auto config = displays_->beginConfiguration();
    if (!config) {
        log("🖥 主显示器：还原失败 —— 拿不到配置句柄");
        return false;
    }
    const Layout& layout = *saved_;
    int restored = 0;
    for (const auto& [id, origin] : layout.origins) {
        // Displays that have gone are skipped. The promoted one is handled below, because it may
        // have come back under a new id.
        if (!isActive(id) || id == layout.promotedID) continue;
        config->configureOrigin(id, whole(origin.x), whole(origin.y));
        ++restored;
    }
    uint32_t putBack = 0;
    // The recorded id is preferred. If display 7 was made again as 9, the callback's 9 takes the
    // recorded place instead.
    if (isActive(layout.promotedID)) {
        putBack = layout.promotedID;
    } else if (isActive(currentPromoted)) {
        putBack = currentPromoted;
    }
    if (putBack != 0) {
        config->configureOrigin(putBack, whole(layout.promotedOrigin.x), whole(layout.promotedOrigin.y));
    }
    // Some display has to sit at the origin to be main. When the former main one is gone, or is
    // the display just put back, the first other active display is moved to (0,0).
    if (!(layout.formerMainID != 0 && layout.formerMainID != putBack && isActive(layout.formerMainID))) {
        for (const uint32_t id : active) {
            if (id != putBack) {
                config->configureOrigin(id, 0, 0);
                break;
            }
        }
    }
    const int32_t result = config->complete(platform::ConfigureScope::forSession);
    if (result != platform::DisplayError::success) {
        log("🖥 主显示器：还原失败（CGError=" + std::to_string(result) + "）");
        return false;
    }
    saved_.reset();
    log("🖥 主显示器" + std::string("：已还原上一次的显示器排列（") + std::to_string(restored) + " 块屏）");
    return true;
}

bool MacPrimaryDisplay::restoreWithoutLayout(const std::function<uint32_t()>& currentVirtualID) {
    // Without a callback, the present main display is the one moved away. A callback result of 0
    // moves nothing away and just puts the chosen display at the origin.
    const uint32_t away = currentVirtualID ? currentVirtualID() : displays_->mainDisplayID();
    const auto active = activeDisplays();
    uint32_t chosen = 0;
    for (const uint32_t id : active) {
        if (id != away) {
            chosen = id;
            break;
        }
    }
    if (chosen == 0) {
        log("🖥 主显示器：还原失败 —— 没有可用的物理屏");
        return false;
    }
    const double w = displays_->bounds(chosen).width;
    auto config = displays_->beginConfiguration();
    if (!config) return false;
    config->configureOrigin(chosen, 0, 0);
    if (away != 0 && std::find(active.begin(), active.end(), away) != active.end()) {
        config->configureOrigin(away, whole(w), 0);
    }
    const int32_t result = config->complete(platform::ConfigureScope::forSession);
    if (result != platform::DisplayError::success) {
        log("🖥 主显示器：还原（无快照）失败（CGError=" + std::to_string(result) + "）");
        return false;
    }
    log("🖥 主显示器" + std::string("：没有勾选前的快照 ⇒ 已让屏 ") + std::to_string(chosen) +
        " 回到主显示器位置");
    return true;
}
