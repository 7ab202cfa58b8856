// One answer frame as an exchange reads it from its connection (TPipeTcpClient::ReceiveFrame).
#include "protocol/WiTcpClient.h"
#include "tests/fuzz/FuzzSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

class Reader : public ov::TPipeTcpClient {
public:
    // False when the reader refused the bytes (which it must do by raising NetworkError).
    bool read(const QByteArray &bytes)
    {
        const int fd = ov::fuzz::SocketHolding(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                               std::size_t(bytes.size()));
        if (fd < 0)
            return false;
        ov::NetStream stream;
        stream.adoptSocket(fd, 1000);
        FErrorTxt.clear();
        try {
            ReceiveFrame(stream);
            return true;
        } catch (const ov::NetworkError &) {
            return false;
        }
    }
    bool trailerOk() const { return FErrorTxt.isEmpty(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader reader;
    if (!reader.read(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))))
        return 0;
    const ov::THeadInfo head = reader.ReceiveHead;
    const QByteArray body = reader.RecStream().data();
    (void)ov::wire::BodyToText(body);
    // What was read, written as a frame again, must read back the same.
    if (!reader.read(ov::wire::BuildFrame(head, body)) || !reader.trailerOk() || reader.RecStream().data() != body ||
        std::memcmp(&reader.ReceiveHead, &head, sizeof head) != 0)
        __builtin_trap();
    return 0;
}
