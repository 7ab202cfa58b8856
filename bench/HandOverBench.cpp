// A link clicked while the client runs: the time from the second start of ovclient to the running
// client's dispatcher carrying the command out, beside a bare local-socket round trip (what the
// hand-over itself needs at least) and the start of ovclient that ends at once (what starting the
// program costs before any hand-over).
#include "bench/BenchSupport.h"
#include "foundation/Aes.h"
#include "protocol/RobotTcpClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace ov;
using namespace ov::bench;

namespace {

// kDeadlineMs limits each wait for a process to finish and each wait on the client's log.
constexpr int kRounds = 15;
constexpr int kDeadlineMs = 60000;

// A server on a Unix socket that answers each line with "ok": the least a hand-over can cost.
class EchoSocket {
public:
    // Any old file at the path is unlinked before bind, and the path is cut so sun_path keeps its
    // terminating zero. The thread accepts one connection at a time, does a single read of up to
    // 256 bytes, and answers "ok\n" only if something arrived.
    explicit EchoSocket(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_listen = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, m_path.constData(), sizeof(addr.sun_path) - 1);
        ::unlink(m_path.constData());
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(m_listen, 8) != 0)
            throw std::runtime_error("the echo socket cannot listen");
        m_thread = std::thread([this] {
            for (;;) {
                const int peer = ::accept(m_listen, nullptr, nullptr);
                // The loop ends when accept fails or when m_stop has been set.
                if (peer < 0 || m_stop)
                    return;
                char buffer[256];
                const ssize_t n = ::read(peer, buffer, sizeof(buffer));
                if (n > 0 && ::write(peer, "ok\n", 3) != 3)
                    std::fprintf(stderr, "echo: write failed\n");
                ::close(peer);
            }
        });
    }
    ~EchoSocket()
    {
        // m_stop is set before the listening socket is shut down, so the accept that wakes up ends
        // the loop and the join returns; the socket file is removed afterwards.
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
        ::unlink(m_path.constData());
    }
    // One connection, one line, its answer.
    bool roundTrip() const
    {
        // The result is true only if connect succeeds, the whole line is written without its
        // terminating zero, and the read returns exactly the 3 bytes of "ok\n".
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, m_path.constData(), sizeof(addr.sun_path) - 1);
        bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        static const char line[] = "1175 24 0 eA==\n";
        ok = ok && ::write(s, line, sizeof(line) - 1) == ssize_t(sizeof(line) - 1);
        char answer[8];
        ok = ok && ::read(s, answer, sizeof(answer)) == 3;
        ::close(s);
        return ok;
    }

private:
    QByteArray m_path;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Logs in as user with password bench outside any timing. It then wraps the id, token and name in
// tagged text and passes it through EncryptText with 1; RunningClient puts this on the running
// client's command line.
QString handedOverIdentity(quint16 port, const QString &user)
{
    TRobotTcpClient client;
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = port;
    QString name, token;
    int id = 0;
    if (client.Login(user, QStringLiteral("bench"), EncryptText(GetAdapterAddressList(), 3), client.Host,
                     QString::number(port), name, token, id) != 86)
        throw std::runtime_error("login failed: " + client.GetLastError().toStdString());
    return EncryptText(
        QStringLiteral("[UserId2]%1[/UserId2][UserId]%2[/UserId][UserName]%3[/UserName]").arg(id).arg(token, name), 1);
}

// The running client, whose log tells when a command was carried out.
class RunningClient {
public:
    // Starts ovclient with a link that carries the server address and the identity, then waits for
    // one "logged in" in its log; on failure, the log so far goes into the exception.
    RunningClient(const QProcessEnvironment &env, quint16 port, const QString &identity)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(OV_OVCLIENT_BIN),
                        {QStringLiteral("OvClient://-s%20127.0.0.1#%1#0%20-u%20%2/").arg(port).arg(identity)});
        if (!waitFor(QStringLiteral("logged in"), 1))
            throw std::runtime_error("the running client did not log in: " + m_log.toStdString());
    }
    // terminate is tried first; kill is used only if the process has not finished within the
    // deadline.
    ~RunningClient()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(kDeadlineMs))
            m_process.kill();
    }
    // Waits until text is in the log count times.
    bool waitFor(const QString &text, int count)
    {
        // Standard error is read in 5 ms slices and appended to m_log. Because earlier lines stay
        // in the log, callers ask for the nth occurrence of text. The result is false once the
        // deadline passes or the process has ended.
        QDeadlineTimer deadline(kDeadlineMs);
        while (m_log.count(text) < count) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(5);
            m_log += QString::fromUtf8(m_process.readAllStandardError());
        }
        return true;
    }

private:
    QProcess m_process;
    QString m_log;
};

bool runProcess(const QProcessEnvironment &env, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(OV_OVCLIENT_BIN), args);
    // The result is true only for a normal exit with code 0 within the deadline.
    return p.waitForFinished(kDeadlineMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        QTemporaryDir home;
        UsePrivateHome(home);
        // The owner-only directory becomes XDG_RUNTIME_DIR for the child processes, and the echo
        // socket is placed in the same directory.
        const QString runtime = home.path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Turns on the ov.shell and ov.shell.dispatch categories, whose standard-error output
        // RunningClient::waitFor reads.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ov.shell=true\nov.shell.dispatch=true"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

        SeededServer server;
        RunningClient client(env, server.port, handedOverIdentity(server.port, QStringLiteral("bench")));
        EchoSocket echo(runtime + QStringLiteral("/bench-echo.sock"));

        // done counts the hand-overs so far, across both AlternateRounds runs; the third
        // hand-over, for example, waits until "command 24 done ok" appears 3 times.
        int done = 0;
        const auto handOver = [&](int round) {
            return Timed([&] {
                // The round number in cmd makes each link different.
                const QString link = QStringLiteral("OvClient://-p%20[code]24[/code][cmd]round%1[/cmd]/").arg(round);
                return runProcess(env, {link}) && client.waitFor(QStringLiteral("command 24 done ok"), ++done);
            });
        };
        const auto bare = [&](int) { return Timed([&] { return echo.roundTrip(); }); };
        const auto start = [&](int) { return Timed([&] { return runProcess(env, {QStringLiteral("--version")}); }); };

        std::printf("A second start hands a command to the running client (%d rounds, ms)\n", kRounds);
        const auto vsSocket = AlternateRounds(kRounds, handOver, bare, 0.001);
        // A second pairing sets the same hand-over beside a process that ends at once, so
        // ovclient's own start-up cost is reported separately.
        const auto vsStart = AlternateRounds(kRounds, handOver, start);
        if (!vsSocket || !vsStart) {
            std::fprintf(stderr, "a round failed\n");
            return 1;
        }
        ReportSpread("second start to the command carried out", vsSocket->subject, "ms", 2);
        ReportSpread("bare local-socket round trip", vsSocket->baseline, "ms", 3);
        ReportSpread("ovclient --version as a whole process", vsStart->baseline, "ms", 2);
        ReportSpread("hand-over / bare round trip", vsSocket->ratios, "x", 1);
        ReportSpread("hand-over / program start", vsStart->ratios, "x", 2);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
