#pragma once
// Writing a file's data to the disk while more of it still comes: a file that must be durable
// before it takes its name then waits at its final sync only for the last stretch instead of
// for everything it received.
#include <cstdint>

namespace ov {

// Starts writing back the range's changed data without waiting for it; false where the system
// cannot (the final sync still writes everything).
bool StartWriteBack(int fd, std::int64_t offset, std::int64_t length);

// How much data a receiver lets gather before starting its write-back.
constexpr std::int64_t kWriteBackStep = 8 * 1024 * 1024;

} // namespace ov
