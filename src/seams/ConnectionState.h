#pragma once

#include <string>

// The hub's published link state. Only `failed` carries a text; two states are equal when their
// cases are, and for `failed` their texts too.
class ConnectionState {
public:
    enum class Case { idle, discovering, connecting, connected, disconnected, failed };

    ConnectionState() = default;
    static ConnectionState idle() { return ConnectionState(Case::idle); }
    static ConnectionState discovering() { return ConnectionState(Case::discovering); }
    static ConnectionState connecting() { return ConnectionState(Case::connecting); }
    static ConnectionState connected() { return ConnectionState(Case::connected); }
    static ConnectionState disconnected() { return ConnectionState(Case::disconnected); }
    static ConnectionState failed(std::string reason) { return ConnectionState(Case::failed, std::move(reason)); }

    Case kind() const { return case_; }
    // The reason of a `failed` state, empty for the others.
    const std::string& reason() const { return reason_; }
    // "connected", "failed(…)": for log lines.
    std::string description() const;

    bool operator==(const ConnectionState&) const = default;

private:
    explicit ConnectionState(Case c, std::string reason = {}) : case_(c), reason_(std::move(reason)) {}
    Case case_ = Case::idle;
    std::string reason_;
};
