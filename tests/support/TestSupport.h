#pragma once
// Shared test helpers: every test program runs with HOME and the XDG folders in a temporary
// folder of its own.
#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <cstdint>

namespace ov::test {

// The isolated home folder of this test program.
QString TestHome();

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray m_name;
    QByteArray m_old;
    bool m_had;
};

// The seed of a randomised test: OV_TEST_SEED when it is set, else a fresh random one. It is
// printed, so a failed run can be repeated with the same seed.
quint32 TestSeed();

// Integers as the wire carries them, for the tests' own peers.
inline QByteArray be32(std::int32_t v)
{
    char b[4];
    qToBigEndian<qint32>(v, b);
    return QByteArray(b, 4);
}

inline QByteArray be64(std::int64_t v)
{
    char b[8];
    qToBigEndian<qint64>(v, b);
    return QByteArray(b, 8);
}

QByteArray ReadFileBytes(const QString &path);
void WriteFileBytes(const QString &path, const QByteArray &bytes);

} // namespace ov::test
