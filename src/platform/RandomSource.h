#pragma once

#include <cstddef>
#include <optional>

#include "platform/Base64.h"

namespace platform {

// Where keys, nonces and identifiers get their randomness. A source that cannot deliver says
// so; callers never fall back to a predictable generator.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // `count` bytes from a cryptographically secure source, or nothing.
    virtual std::optional<Bytes> bytes(size_t count) = 0;
};

// The operating system's secure source, through OpenSSL's RAND_bytes.
class SystemRandom final : public RandomSource {
public:
    static SystemRandom& shared();
    std::optional<Bytes> bytes(size_t count) override;
};

}  // namespace platform
