// What the server reads from a new connection: the reception's verdict on the bytes so far
// (Reception::Examine), then the first line and, after the framed protocol's banner, one
// request frame (ReadRequestLine, ReadRequestFrame).
#include "protocol/WiTcpClient.h"
#include "server/Connection.h"
#include "server/Reception.h"
#include "server/Server.h"
#include "tests/fuzz/FuzzSocket.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Half of the inputs see a live session, so both sides of the size rule are reached.
    const bool liveSession = size > 0 && (data[0] & 1);
    (void)ov::Reception::Examine(bytes, [liveSession](const QString &) { return liveSession; });
    const int fd = ov::fuzz::SocketHolding(data, size);
    if (fd < 0)
        return 0;
    QByteArray buffer;
    ov::Connection c(fd, 1000, buffer);
    QByteArray line;
    if (!ov::ReadRequestLine(c, line))
        return 0;
    if (line.contains('\n'))
        __builtin_trap();
    ov::THeadInfo head;
    QByteArray body;
    if (ov::ReadRequestFrame(c, head, body)) {
        if (body.size() > ov::wire::kMaxBody)
            __builtin_trap();
        (void)ov::wire::BodyToText(body);
    }
    return 0;
}
