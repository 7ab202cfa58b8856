// Rate of a small text exchange against ovserver, plain and TLS, each beside a bare
// connect-send-receive-close loop on loopback measured in the same run.
#include "bench/BareExchange.h"
#include "bench/BenchSupport.h"
#include "protocol/RobotTcpClient.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <openssl/ssl.h>

#include <cstdio>

using namespace ov;

namespace {

using bench::BareExchange;
using bench::BarePeer;

QString loginDemo(quint16 port, bool tls)
{
    TlsOptions o;
    o.verify = false;
    TRobotTcpClient c(tls, o);
    c.Port = port;
    QString name, id;
    int id2 = 0;
    if (c.Login(QStringLiteral("demo"), QStringLiteral("demo"), {}, QStringLiteral("127.0.0.1"), QString::number(port),
                name, id, id2) != 86)
        throw std::runtime_error("demo login failed: " + c.GetLastError().toStdString());
    return id;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    QTemporaryDir certDir;
    const bench::Certificate cert = bench::MakeCertificate(certDir.path());

    // Plain.
    double barePlain, serverPlain;
    {
        BarePeer bare;
        barePlain = bench::Rate([&] { BareExchange(bare.port(), nullptr); }, seconds);
    }
    {
        bench::Server server;
        TRobotTcpClient c(false);
        c.Port = server.port();
        c.SetUserEncryptId(loginDemo(server.port(), false));
        serverPlain = bench::Rate([&] { c.GetUserGroup(); }, seconds);
    }
    bench::Report("bare plain connect-send-receive-close", barePlain, "exchanges/s");
    bench::Report("ovserver plain text exchange", serverPlain, "exchanges/s");
    bench::ReportRatio("plain ratio (ovserver / bare)", serverPlain / barePlain, 0.8);

    // TLS: the bare loop does a full handshake every time; the client resumes sessions.
    double bareTls, bareTlsResumed, serverTls;
    {
        SSL_CTX *sctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(sctx, cert.certFile.toLocal8Bit().constData());
        SSL_CTX_use_PrivateKey_file(sctx, cert.keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        SSL_CTX_set_session_cache_mode(sctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(sctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(sctx, 0);
        SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(cctx, TLS1_2_VERSION);
        SSL_CTX_set_session_cache_mode(cctx, SSL_SESS_CACHE_OFF);
        BarePeer bare(sctx);
        bareTls = bench::Rate([&] { BareExchange(bare.port(), cctx); }, seconds);
        // For reference: the same loop resuming its sessions, the floor of one TLS connection
        // per exchange.
        SSL_CTX_set_session_cache_mode(sctx, SSL_SESS_CACHE_SERVER);
        SSL_CTX_clear_options(sctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(sctx, 1);
        SSL_CTX_set_session_id_context(sctx, reinterpret_cast<const unsigned char *>("bench"), 5);
        SSL_CTX_set_session_cache_mode(cctx, SSL_SESS_CACHE_CLIENT);
        bareTlsResumed = bench::Rate([&] { BareExchange(bare.port(), cctx, true); }, seconds);
        SSL_CTX_free(cctx);
        SSL_CTX_free(sctx);
    }
    {
        bench::Server server(&cert);
        TlsOptions o;
        o.verify = false;
        TRobotTcpClient c(true, o);
        c.Port = server.port();
        c.SetUserEncryptId(loginDemo(server.port(), true));
        serverTls = bench::Rate([&] { c.GetUserGroup(); }, seconds);
    }
    bench::Report("bare TLS full handshake loop", bareTls, "exchanges/s");
    bench::Report("bare TLS resumed loop (reference)", bareTlsResumed, "exchanges/s");
    bench::Report("ovserver TLS text exchange (resumed)", serverTls, "exchanges/s");
    bench::ReportRatio("TLS ratio (ovserver / bare full handshake)", serverTls / bareTls, 3.0);
    return 0;
}
