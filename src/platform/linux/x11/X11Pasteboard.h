#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Pasteboard.h"
#include "platform/linux/x11/X11SelectionOwner.h"
#include "platform/linux/x11/XConnection.h"

namespace platform::x11 {

// The CLIPBOARD selection read through a connection of its own: the owner's TARGETS are the
// types, a conversion to one target its data, large answers come in INCR pieces. Each read
// gives up once `limitSeconds` have passed on `clock`, so an owner that never answers costs
// the caller at most that long; answers over `maxBytes` are refused rather than held. Changes
// are counted and writes served by an `X11SelectionOwner` on a connection of its own.
class X11Pasteboard final : public GeneralPasteboard {
public:
    static constexpr double defaultLimitSeconds = 1.0;
    static constexpr size_t defaultMaxBytes = 128u << 20;

    // Null when no server answers; `reason` says why.
    static std::shared_ptr<X11Pasteboard> open(const Clock& clock, const std::string& name = {},
                                               std::string* reason = nullptr, double limitSeconds = defaultLimitSeconds,
                                               size_t maxBytes = defaultMaxBytes);
    ~X11Pasteboard() override;

    std::vector<std::string> types() override;
    std::optional<Bytes> data(const std::string& type) override;
    std::vector<std::string> filePaths() override;
    std::optional<std::string> text() override;
    // Without XFixes on the server the count stays 0 and writes fail.
    int64_t changeCount() override;
    bool clearContents() override;
    // Offered as UTF8_STRING, "text/plain;charset=utf-8" and, in Latin-1, STRING.
    bool writeText(const std::string& text) override;
    bool writePNG(const Bytes& png) override;

private:
    X11Pasteboard(const Clock& clock, std::unique_ptr<XConnection> connection, double limitSeconds, size_t maxBytes);

    struct Answer {
        unsigned long type = 0;  // the property's type atom
        int format = 8;
        Bytes bytes;
    };
    // Converts the selection to `target`; nothing when there is no owner, it refuses, it is
    // too slow or the answer is too large.
    std::optional<Answer> convertLocked(unsigned long target);
    std::optional<Bytes> dataLocked(const std::string& type);

    const Clock& clock_;
    std::unique_ptr<XConnection> connection_;
    double limitSeconds_;
    size_t maxBytes_;
    std::mutex mutex_;
    unsigned long clipboard_ = 0;
    unsigned long targets_ = 0;
    unsigned long incr_ = 0;
    unsigned long property_ = 0;
    unsigned long utf8_ = 0;
    std::unique_ptr<X11SelectionOwner> owner_;
};

// The local paths of the "file:" URLs in a text/uri-list answer: comment lines and other
// schemes are left out, a host other than "localhost" too; escapes are decoded, and a path
// that is not absolute or holds a NUL is dropped.
std::vector<std::string> filePathsFromURIList(std::string_view list);

}  // namespace platform::x11
