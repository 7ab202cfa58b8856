#pragma once
// Numbers of the file channel that the client and the reference server both speak.
#include "protocol/ProtocolCodes.h"

#include <cstdint>

namespace ov::filechannel {

// Files travel in chunks of this size, both ways.
constexpr std::int64_t kChunk = 32768;

// Both data trailers (after an upload's bytes and after a download's) are 32-bit integers, as
// the status codes and the final result are.
using Trailer = std::int32_t;
constexpr int kTrailerBytes = sizeof(Trailer);
constexpr Trailer kTrailerComplete = 0xFFF0;
constexpr Trailer kTrailerStopped = 0xFFEE;
// A download's trailer may instead count padding bytes at the end of its data.
constexpr Trailer kMaxPadding = 16;

// A download is received under the file's name plus this until it is complete.
constexpr char kPartialSuffix[] = ".ovpart";

} // namespace ov::filechannel
