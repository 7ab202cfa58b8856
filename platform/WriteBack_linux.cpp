#include "platform/WriteBack.h"

#include <fcntl.h>

namespace ov {

bool StartWriteBack(int fd, std::int64_t offset, std::int64_t length)
{
    if (fd < 0 || offset < 0 || length <= 0)
        return false;
    // Queues the range for writing and returns; the data's durability still comes from the
    // final fsync, which also writes the metadata.
    return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE) == 0;
}

} // namespace ov
