#pragma once
// The description of one local file: the unit of a batch index and what an upload sends.
#include "foundation/DateTime.h"

#include <QString>
#include <cstdint>

namespace ov {

struct TTidyFile {
    std::int64_t PathHash = 0;
    std::int32_t NameHash = 0;
    std::int64_t Size = 0;
    std::uint32_t Kind = 0;
    std::uint8_t Dealed = 0;
    std::int32_t OwnerId = 0;
    std::int32_t FolderId = 0;
    std::uint8_t OwnerType = 0;
    DateTime ModifyDT;
    std::uint8_t SC = 0;
    bool DeletedOfServer = false;
    QString Path;
    QString Summary;
    QString FilePrt;
    QString DisplayName;
};

} // namespace ov
