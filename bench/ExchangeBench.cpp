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

// Logs in as demo on loopback and returns the id that Login fills in, which each client then
// passes to SetUserEncryptId before its timed exchanges. Any Login result other than 86 throws
// with the client's last error text. Certificate checks are off, so the certificate made by
// MakeCertificate is accepted.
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
    // The run time in seconds comes from the first argument and is 3 when there is none; atof
    // gives 0 for text that is not a number. Each interleaved run gets twice this time.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    QTemporaryDir certDir;
    const bench::Certificate cert = bench::MakeCertificate(certDir.path());

    // Plain: the bare loop and the server, in alternating rounds.
    {
        BarePeer bare;
        bench::Server server;
        TRobotTcpClient c(false);
        c.Port = server.port();
        // The login happens before any timing, so each timed GetUserGroup call measures one
        // exchange and no login.
        c.SetUserEncryptId(loginDemo(server.port(), false));
        // The baseline connects, sends, receives and closes with no TLS context (nullptr). The
        // subject is one GetUserGroup call on the logged-in client.
        const bench::Rounds r = bench::InterleavedRates([&] { BareExchange(bare.port(), nullptr); },
                                                        [&] { c.GetUserGroup(); }, 2 * seconds);
        bench::ReportSpread("bare plain connect-send-receive-close", r.baseline, "exchanges/s");
        bench::ReportSpread("ovserver plain text exchange", r.subject, "exchanges/s");
        bench::ReportRatioRounds("plain ratio (ovserver / bare)", r.ratios, 0.8);
    }

    // TLS: the bare loop does a full handshake every time; the client resumes sessions.
    {
        SSL_CTX *sctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(sctx, cert.certFile.toLocal8Bit().constData());
        SSL_CTX_use_PrivateKey_file(sctx, cert.keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        // With the server's session cache off and no tickets issued, a bare TLS exchange has
        // nothing to resume, so each exchange pays a full handshake.
        SSL_CTX_set_session_cache_mode(sctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(sctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(sctx, 0);
        SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(cctx, TLS1_2_VERSION);
        SSL_CTX_set_session_cache_mode(cctx, SSL_SESS_CACHE_OFF);
        // r is declared outside the inner block so the results outlive the BarePeer and the
        // server, which are destroyed at the closing brace before the resumed run starts.
        bench::Rounds r;
        {
            BarePeer bare(sctx);
            bench::Server server(&cert);
            TlsOptions o;
            o.verify = false;
            TRobotTcpClient c(true, o);
            c.Port = server.port();
            c.SetUserEncryptId(loginDemo(server.port(), true));
            r = bench::InterleavedRates([&] { BareExchange(bare.port(), cctx); }, [&] { c.GetUserGroup(); },
                                        2 * seconds);
        }
        // For reference: the same loop resuming its sessions, the floor of one TLS connection
        // per exchange.
        SSL_CTX_set_session_cache_mode(sctx, SSL_SESS_CACHE_SERVER);
        // The server cache, one ticket, a session ID context and the client cache are switched on
        // so the resuming BareExchange (third argument true) can reuse sessions.
        SSL_CTX_clear_options(sctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_num_tickets(sctx, 1);
        SSL_CTX_set_session_id_context(sctx, reinterpret_cast<const unsigned char *>("bench"), 5);
        SSL_CTX_set_session_cache_mode(cctx, SSL_SESS_CACHE_CLIENT);
        double bareTlsResumed = 0;
        {
            BarePeer bare(sctx);
            bareTlsResumed = bench::Rate([&] { BareExchange(bare.port(), cctx, true); }, seconds);
        }
        // The contexts are freed only after both blocks have closed, because the peers and the
        // exchanges in them use them.
        SSL_CTX_free(cctx);
        SSL_CTX_free(sctx);
        bench::ReportSpread("bare TLS full handshake loop", r.baseline, "exchanges/s");
        bench::Report("bare TLS resumed loop (reference)", bareTlsResumed, "exchanges/s");
        bench::ReportSpread("ovserver TLS text exchange (resumed)", r.subject, "exchanges/s");
        bench::ReportRatioRounds("TLS ratio (ovserver / bare full handshake)", r.ratios, 3.0);
    }
    return 0;
}
