// The client's file-channel readers (big-endian integers, text lines) on what a server sends.
// Each byte before a read picks the next reader, so every order of them is reachable.
#include "protocol/NetStream.h"
#include "tests/fuzz/FuzzSocket.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const int fd = ov::fuzz::SocketHolding(data, size);
    if (fd < 0)
        return 0;
    ov::NetStream stream;
    stream.adoptSocket(fd, 1000);
    try {
        for (;;) {
            char which = 0;
            stream.readExact(&which, 1);
            switch (std::uint8_t(which) % 3) {
            case 0:
                (void)stream.readInt32BE();
                break;
            case 1:
                (void)stream.readInt64BE();
                break;
            default: {
                // Small bound too, so that the fuzzer reaches the overlong-line refusal.
                const QString line = stream.readTextLine(std::uint8_t(which) & 0x80 ? 16 : 1 << 16);
                if (line.contains(QLatin1Char('\n')))
                    __builtin_trap();
            }
            }
        }
    } catch (const ov::NetworkError &) {
        // Every input ends here: at the latest the peer's end of data.
    }
    return 0;
}
