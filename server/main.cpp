// ovserver: the reference server (see server/README.md).
#include "server/Connection.h"
#include "server/FileChannel.h"
#include "server/Seeder.h"
#include "server/Server.h"
#include "server/ServerOptions.h"
#include "server/ServerState.h"
#include "server/Store.h"

#include <QString>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <openssl/ssl.h>
#include <pthread.h>

namespace {

// Partial uploads untouched this long are given up.
constexpr int kPartialDays = 7;
// Seconds between session saves in the wait loop below; 300 is five minutes.
constexpr time_t kSessionSaveSeconds = 300;

// Flushes after each line so that a reader on a pipe sees "listening on" and "ready" as soon as
// they are printed.
void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
}

void printError(const QString &line)
{
    const QByteArray bytes = "ovserver: " + line.toUtf8() + '\n';
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

} // namespace

int main(int argc, char **argv)
{
    using namespace ov;
    // A write to a peer that has closed its connection then fails with an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // Only a lone "--version" is taken here; together with other arguments it goes to the option
    // parser.
    if (args == QStringList{QStringLiteral("--version")}) {
        printLine(QStringLiteral("ovserver " OV_VERSION));
        return 0;
    }
    ServerOptions options;
    QString error;
    if (!ParseServerOptions(args, options, &error)) {
        printError(error);
        // Exit code 2 marks bad arguments or seeds, 1 a failure while running.
        return 2;
    }
    if (options.help) {
        fputs(ServerHelpText().toUtf8().constData(), stdout);
        return 0;
    }

    // The workers inherit this mask; only the main thread waits for the stop signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        Store store(options.dataDir);
        // The dump prints the store and exits before any TLS context is made or port is opened.
        if (options.dump) {
            DumpStore(store, printLine);
            return 0;
        }

        SSL_CTX *tls = nullptr;
        if (!options.tlsCert.isEmpty()) {
            tls = CreateServerTlsContext(options.tlsCert, options.tlsKey, &error);
            if (!tls) {
                printError(error);
                return 1;
            }
        }

        ServerState state;
        ServerConfig config;
        config.listenAddress = options.listenAddress;
        config.port = quint16(options.port);
        config.threads = options.threads;
        config.timeoutMs = options.timeoutMs;
        config.requestTimeoutMs = options.requestTimeoutMs;
        config.maxPendingPerAddress = options.maxPendingPerAddress;
        config.groupCommit = !options.commitEach;
        config.dataDir = store.dataDir();
        config.tls = tls;
        Server server(config, state);
        // The port is opened before anything is seeded, so a port that cannot be used fails before
        // the store is changed.
        if (!server.listen(&error)) {
            printError(error);
            return 1;
        }
        printLine(QStringLiteral("listening on %1:%2").arg(options.listenAddress).arg(server.port()));

        // Seed lines are held back and printed after all seeding, including when a seed fails,
        // just before its error.
        QStringList seeded;
        const SeedOutput collect = [&](const QString &line) { seeded.append(line); };
        // The demo account is made only in an empty store and unless it was turned off.
        if (!options.noDemo && store.isEmpty()) {
            SeedDemo(store, options.demoPassword, collect);
            printLine(QStringLiteral("demo login: demo password: %1").arg(options.demoPassword));
        }
        try {
            ApplySeeds(store, options.seeds, collect);
        } catch (const StoreError &e) {
            for (const QString &line : seeded)
                printLine(line);
            printError(QString::fromUtf8(e.what()));
            return 2;
        }
        for (const QString &line : seeded)
            printLine(line);

        LoginThrottle::Limits loginLimits;
        loginLimits.baseMs = options.loginDelayMs;
        // The maximum is never below the base: a base of 500 and a maximum of 200 give 500 for
        // both.
        loginLimits.maxMs = qMax(options.loginDelayMs, options.loginDelayMaxMs);
        state.logins.setLimits(loginLimits);
        // Widened to 64 bits before the multiplication so that large idle limits do not overflow
        // int.
        state.sessions.setIdleLimit(qint64(options.sessionIdleSeconds) * 1000);
        state.sessions.load(store);
        FileChannel::CleanPartials(store, kPartialDays);
        server.start();
        printLine(QStringLiteral("ready"));

        // Every few minutes the sessions' last uses are written, so that even after a crash
        // their idle time counts from about when they were last used.
        const timespec saveEvery{kSessionSaveSeconds, 0};
        // sigtimedwait returns the signal number on SIGINT or SIGTERM, which ends the loop; on a
        // timeout it fails with EAGAIN and the sessions are saved; any other failure, such as
        // EINTR, just waits again.
        while (sigtimedwait(&stopSignals, nullptr, &saveEvery) < 0) {
            if (errno != EAGAIN)
                continue;
            try {
                state.sessions.save(store);
            } catch (const std::exception &e) {
                printError(QStringLiteral("cannot record session uses: %1").arg(QString::fromUtf8(e.what())));
            }
        }
        // The server stops before the last save, so no session use comes after it, and the TLS
        // context is freed only once no worker can still use it; SSL_CTX_free accepts the null
        // context of a plain server.
        server.stop();
        state.sessions.save(store);
        SSL_CTX_free(tls);
    } catch (const std::exception &e) {
        // Failures from opening the store, listening or the final save end here with exit code 1.
        printError(QString::fromUtf8(e.what()));
        return 1;
    }
    return 0;
}
