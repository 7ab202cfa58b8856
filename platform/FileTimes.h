#pragma once
// Sizes and times of local files as the file system keeps them, and the local time offset the
// folder scans convert them with.
#include <QString>
#include <cstdint>

namespace ov {

// Seconds and nanoseconds since 1970-01-01 UTC.
struct FileStamp {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

struct FileFacts {
    bool isFolder = false;
    std::int64_t size = 0;
    FileStamp modified;
    FileStamp created; // valid only with hasCreated (not every file system keeps it)
    bool hasCreated = false;
};

// Of path, a link followed. False when it cannot be read.
bool ReadFileFacts(const QString &path, FileFacts &out);
// Whether path itself (a link not followed) is a plain file that no one may execute.
bool IsPlainNonExecutableFile(const QString &path);
// Sets the last-write time; the last-access time stays.
bool SetFileModified(const QString &path, FileStamp modified);
// The local offset from UTC in seconds at a moment.
long LocalUtcOffset(std::int64_t seconds);

} // namespace ov
