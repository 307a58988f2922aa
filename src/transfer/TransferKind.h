#pragma once

#include <string>
#include <string_view>

// How a file is shown. Computed from a MIME type and a name; never sent or stored.
enum class TransferKind { image, audio, video, pdf, other };

std::string_view rawValue(TransferKind kind);
// The system symbol image of the kind.
std::string_view symbol(TransferKind kind);
// The hint under a file row, in the app's language; empty for `other`.
std::string actionHint(TransferKind kind);

namespace TransferKinds {
// By the MIME type first, then by the name's extension, each compared whole after
// lower-casing.
TransferKind of(std::string_view mime, std::string_view name);
}  // namespace TransferKinds
