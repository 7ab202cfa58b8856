// The desktop client's first argument (an "OvClient://" address or an option list), which a
// web page can hand it through the URL scheme.
#include "shell/ProgramEntry.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString argument = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const ov::ParsedEntry entry = ov::ParseEntryArgument(argument);
    for (const ov::EntrySetting &s : entry.settings)
        (void)ov::EntryServerText(s.server);
    return 0;
}
