#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/Pasteboard.h"

namespace platform {

// A pasteboard that a test fills.
class SimPasteboard final : public PasteboardReader {
public:
    void clear() {
        std::lock_guard lock(mutex_);
        data_.clear();
        files_.clear();
        text_.reset();
    }
    void setData(const std::string& type, Bytes bytes) {
        std::lock_guard lock(mutex_);
        data_[type] = std::move(bytes);
    }
    void setFiles(std::vector<std::string> paths) {
        std::lock_guard lock(mutex_);
        files_ = std::move(paths);
    }

    void setText(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

    std::vector<std::string> types() override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [type, bytes] : data_) out.push_back(type);
        if (!files_.empty()) out.emplace_back("text/uri-list");
        if (text_) out.emplace_back("UTF8_STRING");
        return out;
    }
    std::optional<Bytes> data(const std::string& type) override {
        std::lock_guard lock(mutex_);
        const auto it = data_.find(type);
        if (it == data_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> filePaths() override {
        std::lock_guard lock(mutex_);
        return files_;
    }
    std::optional<std::string> text() override {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, Bytes> data_;
    std::vector<std::string> files_;
    std::optional<std::string> text_;
};

// A converter that answers what the test set: fixed PNG bytes, or nothing.
class SimImageConverter final : public ImageConverter {
public:
    explicit SimImageConverter(std::optional<Bytes> answer = std::nullopt) : answer_(std::move(answer)) {}
    void setAnswer(std::optional<Bytes> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::optional<Bytes> pngData(const Bytes& image) override {
        std::lock_guard lock(mutex_);
        inputs.push_back(image);
        return answer_;
    }
    std::vector<Bytes> inputs;

private:
    std::mutex mutex_;
    std::optional<Bytes> answer_;
};

}  // namespace platform
