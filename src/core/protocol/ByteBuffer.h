#pragma once

// The protocol's payloads are written with the platform's big-endian writer, under the short
// names the codec has always used.
#include "platform/ByteBuffer.h"

using Bytes = platform::Bytes;
using ByteWriter = platform::ByteWriter;
