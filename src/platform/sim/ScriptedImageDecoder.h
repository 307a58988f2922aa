/*
 * Answers image queries from a table filled by the test, without parsing any image bytes. Data and
 * file sources share one map through a string key, and both `pixelSize` and `decodeScaled` look
 * pictures up there. Unknown images give nullopt but still count as requests.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ImageDecoder.h"

namespace platform {

// An image decoder that knows the images a test names: by their bytes or their file path, each
// with the size its header states and whether its picture decodes. Counts what was asked.
class ScriptedImageDecoder final : public ImageDecoder {
public:
    struct Picture {
        PixelSize size;
        bool decodes = true;
    };

    void addData(const Bytes& data, Picture picture) {
        std::lock_guard lock(mutex_);
        pictures_[key(data)] = picture;
    }
    void addFile(const std::string& path, Picture picture) {
        std::lock_guard lock(mutex_);
        pictures_["file:" + path] = picture;
    }
    // Runs inside each decode, before it answers (to see where decodes run).
    void onDecode(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    // Answers for a picture with `decodes` false too, which lets a test model a readable header
    // over a broken image.
    std::optional<PixelSize> pixelSize(const ImageSource& source) override {
        std::lock_guard lock(mutex_);
        ++headerReads_;
        auto it = pictures_.find(key(source));
        if (it == pictures_.end()) return std::nullopt;
        return it->second.size;
    }

    // The output has the requested size, whatever size the picture was registered with.
    std::optional<DecodedImage> decodeScaled(const ImageSource& source, int width, int height) override {
        std::function<void()> hook;
        // Copied under the lock, so a hook that re-registers the image does not affect the decode
        // in progress.
        std::optional<Picture> picture;
        {
            std::lock_guard lock(mutex_);
            ++decodes_;
            lastRequest_ = PixelSize{width, height};
            hook = hook_;
            auto it = pictures_.find(key(source));
            if (it != pictures_.end()) picture = it->second;
        }
        // Runs with the mutex released, so the hook may call this decoder, for example
        // `decodes()`, without deadlocking. It also runs for decodes that then fail.
        if (hook) hook();
        if (!picture || !picture->decodes || width < 1 || height < 1) return std::nullopt;
        DecodedImage image;
        image.width = width;
        image.height = height;
        // Four bytes per pixel, all 0x80, alpha included: 2 by 3 gives 24 bytes. Widening before
        // multiplying keeps large sizes from overflowing `int`.
        image.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0x80);
        return image;
    }

    int decodes() const {
        std::lock_guard lock(mutex_);
        return decodes_;
    }
    int headerReads() const {
        std::lock_guard lock(mutex_);
        return headerReads_;
    }
    std::optional<PixelSize> lastRequest() const {
        std::lock_guard lock(mutex_);
        return lastRequest_;
    }

private:
    static std::string key(const Bytes& data) { return std::string(data.begin(), data.end()); }
    // Data takes precedence when a source has both. The prefix matches the one `addFile` stores
    // under, so the two must change together.
    static std::string key(const ImageSource& source) {
        return source.data ? key(*source.data) : "file:" + source.path;
    }

    mutable std::mutex mutex_;
    std::map<std::string, Picture> pictures_;
    std::function<void()> hook_;
    int decodes_ = 0;
    int headerReads_ = 0;
    std::optional<PixelSize> lastRequest_;
};

}  // namespace platform
