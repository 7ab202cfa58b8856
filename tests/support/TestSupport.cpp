/*
 * Puts each test program's HOME and XDG folders into one temporary folder, which InitTestHome
 * makes and CleanupTestHome removes; TestHome() is empty outside that span. Also an environment
 * override undone by its destructor, a printed seed that can be repeated, and whole-file read and
 * write helpers.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace ov::test {

namespace {
QTemporaryDir *g_home = nullptr;
}

void InitTestHome()
{
    g_home = new QTemporaryDir();
    const QByteArray home = QFile::encodeName(g_home->path());
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    qputenv("XDG_RUNTIME_DIR", home + "/run");
    QDir().mkpath(QString::fromLocal8Bit(home + "/run"));
    // The runtime folder is owner-only (0700), as the XDG base directory rules require of it.
    QFile::setPermissions(QString::fromLocal8Bit(home + "/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // These client variables are removed so values from the calling environment cannot change test
    // results.
    qunsetenv("OVCLIENT_CODEPAGE");
    qunsetenv("OVCLIENT_TEXTKEY");
}

void CleanupTestHome()
{
    delete g_home;
    g_home = nullptr;
}

QString TestHome()
{
    return g_home ? g_home->path() : QString();
}

// m_had tells an unset variable from an empty one, so the destructor restores exactly the earlier
// state.
ScopedEnv::ScopedEnv(const char *name, const QByteArray &value)
    : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        qputenv(m_name.constData(), m_old);
    else
        qunsetenv(m_name.constData());
}

quint32 TestSeed()
{
    bool ok = false;
    quint32 seed = qEnvironmentVariable("OV_TEST_SEED").toUInt(&ok);
    // OV_TEST_SEED=0 is a valid seed; only a missing or non-numeric value leads to a random one.
    if (!ok)
        seed = QRandomGenerator::global()->generate();
    std::printf("random seed %u (OV_TEST_SEED=%u repeats this run)\n", seed, seed);
    std::fflush(stdout);
    return seed;
}

QByteArray ReadFileBytes(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace ov::test
