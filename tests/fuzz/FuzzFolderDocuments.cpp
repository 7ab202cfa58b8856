// The owner-folders, sub-folders and folder-contents documents: ConversionError or a result.
#include "foundation/Errors.h"
#include "protocol/ShowFiles.h"
#include "protocol/ShowFolder.h"

#include <cstddef>
#include <cstdint>

namespace {

// Runs one parse and swallows only ConversionError, the refusal these parsers may give; any other
// exception leaves the fuzz target and counts as a crash.
template <typename F> void guarded(F f)
{
    try {
        f();
    } catch (const ov::ConversionError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    // Each parser gets the same text in its own guard, so a refusal by one still lets the next one
    // run.
    guarded([&] { (void)ov::ParseOwnerFolders(xml); });
    guarded([&] { (void)ov::ParseSubFolders(xml); });
    guarded([&] { (void)ov::ParseFolderFiles(xml); });
    return 0;
}
