// The mail reader on any bytes: with the normal limits and with small ones that cut the message,
// its headers and its parts short. The first byte picks the limits.
#include "preview/MailMessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray raw(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    ov::TMailLimits limits;
    if (data[0] & 1) {
        limits.MaxMessageBytes = data[0];
        limits.MaxHeaderBytes = data[0] / 2;
        limits.MaxDepth = data[0] % 5;
        limits.MaxParts = data[0] % 7;
    }
    const ov::TMailMessage m = ov::ParseMailMessage(raw, limits);
    // Nothing decoded is larger than what was read.
    qint64 total = 0;
    for (const ov::TMailAttachment &a : m.Attachments) {
        if (a.Size != a.Data.size() || a.Name.isEmpty() || a.Name.contains(QLatin1Char('/')))
            __builtin_trap();
        total += a.Size;
    }
    if (total > raw.size() || m.Attachments.size() > limits.MaxParts)
        __builtin_trap();
    (void)ov::DecodeMailHeader(raw);
    return 0;
}
