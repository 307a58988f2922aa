/*
 * Holds typed data, file paths and text side by side, each replaced on its own, and adds one to
 * the change count for each setter or clear, apart from setChangeCount(). The write calls go
 * through the setters and clearContents() through clear(), so they count the same way:
 * clearContents() and then writeText() take the count from 0 to 2. The converter works apart from
 * this, recording each input and giving a scripted answer.
 */
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/Pasteboard.h"

namespace platform {

// A pasteboard that a test fills. Every change made through it counts as a change, like a
// copy in another application; `setChangeCount` sets the count outright.
class SimPasteboard final : public GeneralPasteboard {
public:
    void clear() {
        std::lock_guard lock(mutex_);
        data_.clear();
        files_.clear();
        text_.reset();
        ++changeCount_;
    }
    void setData(const std::string& type, Bytes bytes) {
        std::lock_guard lock(mutex_);
        data_[type] = std::move(bytes);
        ++changeCount_;
    }
    void setFiles(std::vector<std::string> paths) {
        std::lock_guard lock(mutex_);
        files_ = std::move(paths);
        ++changeCount_;
    }

    // nullopt takes the text away and counts as a change too; an empty string is still text and
    // keeps its type listed.
    void setText(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
        ++changeCount_;
    }
    void setChangeCount(int64_t count) {
        std::lock_guard lock(mutex_);
        changeCount_ = count;
    }
    // Reads of the text so far, for tests that look at what a poll read.
    size_t textReads() {
        std::lock_guard lock(mutex_);
        return textReads_;
    }

    int64_t changeCount() override {
        std::lock_guard lock(mutex_);
        return changeCount_;
    }
    bool clearContents() override {
        // No lock here: clear() takes the mutex itself, and one thread can't lock a std::mutex
        // twice.
        clear();
        return true;
    }
    bool writeText(const std::string& text) override {
        setText(text);
        return true;
    }
    bool writePNG(const Bytes& png) override {
        setData(pngType, png);
        return true;
    }

    std::vector<std::string> types() override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        // Data types come in the map's sorted order, then the names for files and text. Those two
        // follow from the stored paths and text, so data() finds nothing under them unless
        // setData() used the same name.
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
        // Counted even when there is no text to return.
        ++textReads_;
        return text_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, Bytes> data_;
    std::vector<std::string> files_;
    std::optional<std::string> text_;
    int64_t changeCount_ = 0;
    size_t textReads_ = 0;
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
        // Recorded whatever the answer, so inputs that get nothing are listed too.
        inputs.push_back(image);
        return answer_;
    }
    std::vector<Bytes> inputs;

private:
    std::mutex mutex_;
    std::optional<Bytes> answer_;
};

}  // namespace platform
