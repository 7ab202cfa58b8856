// The line-based file list of a folder and the file icons of its names.
#include "protocol/ShowFiles.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const ov::FileListItem &item : ov::ParseFileListLines(text))
        if (item.details.size() != 5)
            __builtin_trap();
    (void)ov::GetFileIconIndex(text);
    return 0;
}
