// The organisation and user-status documents: never raise, never leak.
#include "protocol/OrgStructure.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    ov::TOrgStructure org;
    org.ParseOrgStructure(xml);
    org.ResetUserStatus(xml);
    (void)org.GetChangedUsers();
    (void)org.GetUsrInfo(1);
    return 0;
}
