// The start of a transfer as the server's file channel reads it (ReadTransferRequest): the
// kind and the hex-wrapped request line.
#include "server/Connection.h"
#include "server/FileChannel.h"
#include "tests/fuzz/FuzzSocket.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const int fd = ov::fuzz::SocketHolding(data, size);
    if (fd < 0)
        return 0;
    QByteArray buffer;
    ov::Connection c(fd, 1000, buffer);
    std::int32_t kind = 0;
    QString text;
    if (ov::ReadTransferRequest(c, kind, text)) {
        // The transfers then read offsets and counts as pairs of 64-bit integers.
        char pair[16];
        (void)c.readExact(pair, sizeof pair);
    }
    return 0;
}
