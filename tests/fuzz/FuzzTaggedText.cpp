// Tagged-text lookup and update, and the hex text decoding. The first line of the input is
// the tag name, the rest the text.
#include "foundation/Errors.h"
#include "foundation/Helper.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype eol = input.indexOf(QLatin1Char('\n'));
    const QString tag = eol < 0 ? QString() : input.left(eol);
    QString text = eol < 0 ? input : input.mid(eol + 1);

    (void)ov::GetTagValue(text, tag);
    (void)ov::GetTagValue(text, tag, false);
    ov::SetTagValue(text, tag, QStringLiteral("value"));
    try {
        (void)ov::DecodeHexText(text);
    } catch (const ov::ConversionError &) {
    }
    // Encoding and decoding are inverse for any text but the empty one, whose "%__%" is too
    // short to count as encoded.
    if (!input.isEmpty() && ov::DecodeHexText(ov::EncodeHexText(input)) != input)
        __builtin_trap();
    return 0;
}
