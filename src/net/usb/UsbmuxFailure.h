#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace usbmux {

// Why one exchange with the usbmux service failed. It stays inside the dialers: they log its
// description and retry on their own schedule.
class Failure {
public:
    enum class Kind {
        usbmuxdCode,     // a Connect result other than 0, 2 and 3 (-1: none given)
        malformedReply,  // the reply breaks the protocol
        deviceAbsent,    // Connect result 2
        portRejected,    // Connect result 3: nothing listens on the tablet's port
        timedOut,        // the service did not answer within the exchange's time-out
        connection,      // the socket failed: missing, refused, reset...
        writer,          // the request could not be written as a property list
    };

    static Failure usbmuxdCode(int64_t code) { return Failure(Kind::usbmuxdCode, code); }
    static Failure malformedReply(std::string text) { return Failure(Kind::malformedReply, 0, std::move(text)); }
    static Failure deviceAbsent() { return Failure(Kind::deviceAbsent); }
    static Failure portRejected() { return Failure(Kind::portRejected); }
    static Failure timedOut(double seconds) { return Failure(Kind::timedOut, static_cast<int64_t>(seconds)); }
    static Failure connection(std::error_code error) {
        Failure failure(Kind::connection);
        failure.error_ = error;
        return failure;
    }
    static Failure writer() { return Failure(Kind::writer); }

    Kind kind() const { return kind_; }
    int64_t code() const { return code_; }
    const std::string& text() const { return text_; }
    const std::error_code& error() const { return error_; }

    // The line the dialers put into their logs.
    std::string description() const;

    bool operator==(const Failure& other) const {
        return kind_ == other.kind_ && code_ == other.code_ && text_ == other.text_ && error_ == other.error_;
    }

private:
    explicit Failure(Kind kind, int64_t code = 0, std::string text = {})
        : kind_(kind), code_(code), text_(std::move(text)) {}

    Kind kind_;
    int64_t code_ = 0;
    std::string text_;
    std::error_code error_;
};

// A value or the failure that took its place.
template <class T>
class Result {
public:
    Result(T value) : content_(std::move(value)) {}
    Result(Failure failure) : content_(std::move(failure)) {}

    bool ok() const { return content_.index() == 0; }
    T& value() { return std::get<0>(content_); }
    const T& value() const { return std::get<0>(content_); }
    const Failure& failure() const { return std::get<1>(content_); }

private:
    std::variant<T, Failure> content_;
};

}  // namespace usbmux
