// One answer frame read from raw bytes, and its body decoded as text.
#include "protocol/WiTcpClient.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (size >= 16)
        (void)ov::wire::DecodeHead(bytes.constData());
    const ov::wire::ParsedFrame frame = ov::wire::ParseFrame(bytes);
    if (frame.complete) {
        (void)ov::wire::BodyToText(frame.body);
        // A frame built from what was read must read back the same.
        const ov::wire::ParsedFrame again = ov::wire::ParseFrame(ov::wire::BuildFrame(frame.head, frame.body));
        if (!again.complete || again.body != frame.body)
            __builtin_trap();
    }
    return 0;
}
