// The mail reader on any bytes: with the normal limits and with small ones that cut the message,
// its headers and its parts short. The first byte picks the limits and a charset.
#include "preview/MailMessage.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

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
    // The whole input as a header and as a part's text, in a charset a message may name.
    static const char *const charsets[] = {"", "utf-8", "gb2312", "gbk", "big5", "iso-8859-1", "x-unknown"};
    const QByteArray charset = charsets[(data[0] >> 1) % std::size(charsets)];
    (void)ov::DecodeMailHeader(raw, charset);
    (void)ov::DecodeMailText(raw, charset);
    return 0;
}
