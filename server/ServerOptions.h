#pragma once
// The command line of ovserver.
#include "server/Seeder.h"

#include <QString>
#include <QStringList>

namespace ov {

struct ServerOptions {
    QString listenAddress = QStringLiteral("127.0.0.1");
    int port = 8088;
    QString dataDir = QStringLiteral("ovserver-data");
    QString tlsCert;
    QString tlsKey;
    int threads = 16;
    int timeoutMs = 15000;
    int requestTimeoutMs = 5000;
    int maxPendingPerAddress = 256;
    int loginDelayMs = 500;
    int loginDelayMaxMs = 30000;
    int sessionIdleSeconds = 8 * 3600;
    QString demoPassword = QStringLiteral("demo");
    bool commitEach = false;
    bool noDemo = false;
    bool dump = false;
    bool help = false;
    SeedRequests seeds;
};

// Parses the arguments (without the program name); false with *error on a bad option.
bool ParseServerOptions(const QStringList &args, ServerOptions &options, QString *error);
QString ServerHelpText();

} // namespace ov
