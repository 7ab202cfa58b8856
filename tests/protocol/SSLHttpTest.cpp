/*
 * Exercises TSSLHttp against real loopback servers. HttpTestServer supplies well-formed HTTP and
 * HTTPS answers, and ScriptedPeer is used where bytes must arrive at a set pace. Each test checks
 * either the decoded result or the text of the NetworkError; networkError() catches that error, so
 * a missing one fails the test without ending it. The TLS test runs one table of trust settings
 * against a single server whose self-signed certificate names only 127.0.0.1.
 */
#include "protocol/SSLHttp.h"

#include "foundation/ClientConfig.h"
#include "foundation/Errors.h"
#include "tests/protocol/HttpTestServer.h"
#include "tests/protocol/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using test::HttpResponse;
using test::HttpTestServer;
using test::ScriptedPeer;
using test::TestCertificate;

namespace {

// The text of the NetworkError that fn raises; fails the test when it raises none.
template <typename F> QString networkError(F fn)
{
    try {
        fn();
    } catch (const NetworkError &e) {
        return e.text();
    }
    // Reached only when fn returns normally. Exceptions of any other type pass through uncaught.
    ADD_FAILURE() << "no NetworkError";
    return {};
}

// Options with certificate checks switched off, for tests that are not about trust.
TlsOptions noVerify()
{
    TlsOptions o;
    o.verify = false;
    return o;
}

} // namespace

TEST(SSLHttp, TextIsDecodedByTheDeclaredCharset)
{
    const QString chinese = QStringLiteral("文件夹 ok");
    // The GBK bytes differ from the UTF-8 ones, so only a decode by the declared charset gives
    // back the same text. The charset value below is also quoted.
    const QByteArray gbk = QStringEncoder("GBK").encode(chinese);
    HttpTestServer server([&](const QByteArray &head) {
        if (head.startsWith("GET /gbk "))
            return HttpResponse(200, "OK", gbk, "text/plain; charset=\"GBK\"");
        return HttpResponse(200, "OK", chinese.toUtf8(), "text/plain");
    });
    TSSLHttp http(false, noVerify());
    EXPECT_EQ(http.Get(server.url(QStringLiteral("/gbk"))), chinese);
    EXPECT_EQ(http.Get(server.url(QStringLiteral("/user?opr=sc&userid=7"))), chinese); // no charset: UTF-8
    EXPECT_EQ(http.ResponseCode(), 200);
    const QList<QByteArray> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The query string must reach the server unchanged in the request line.
    EXPECT_TRUE(requests[1].startsWith("GET /user?opr=sc&userid=7 HTTP/1.1\r\n")) << requests[1].constData();
    EXPECT_FALSE(requests[1].toLower().contains("user-agent:")); // the client sets none of its own
}

TEST(SSLHttp, BinaryAnswerIntoMemory)
{
    QByteArray bytes;
    // Since 7 and 256 share no factor, i*7 takes every byte value, zero included. At 70000 bytes
    // the answer is also far larger than one 4096-byte read.
    for (int i = 0; i < 70000; ++i)
        bytes.append(char(i * 7));
    HttpTestServer server([&](const QByteArray &) { return HttpResponse(200, "OK", bytes, "image/bmp"); });
    TSSLHttp http(false, noVerify());
    // The comparison is byte for byte, so any text decoding or any cut at a zero byte would fail
    // it.
    EXPECT_EQ(http.GetBytes(server.url(QStringLiteral("/static/watermark.bmp"))), bytes);
}

TEST(SSLHttp, FailuresRaiseNetworkError)
{
    // Each path selects one behaviour; any other path gets a 500 with an empty body.
    HttpTestServer server([](const QByteArray &head) -> QByteArray {
        if (head.startsWith("GET /missing "))
            return HttpResponse(404, "Not Found", "no such page");
        if (head.startsWith("GET /silent "))
            return {};
        if (head.startsWith("GET /big "))
            return HttpResponse(200, "OK", QByteArray(100, 'x'));
        if (head.startsWith("GET /away "))
            return HttpResponse(302, "Found", {}, "text/plain", "Location: http://elsewhere.example/x\r\n");
        if (head.startsWith("GET /here "))
            return HttpResponse(302, "Found", {}, "text/plain", "Location: /target?a=1\r\n");
        if (head.startsWith("GET /target?a=1 "))
            return HttpResponse(200, "OK", "arrived");
        return HttpResponse(500, "Internal Server Error", {});
    });
    TSSLHttp http(false, noVerify());
    // Keeps the /silent case short: the server never answers, so the client waits out this
    // time-out.
    http.ReadTimeout = 300;
    EXPECT_EQ(networkError([&] { http.Get(server.url(QStringLiteral("/missing"))); }),
              QStringLiteral("HTTP/1.1 404 Not Found"));
    // The status code of the failed request is still available after the error.
    EXPECT_EQ(http.ResponseCode(), 404);
    EXPECT_TRUE(networkError([&] {
                    http.Get(server.url(QStringLiteral("/silent")));
                }).contains(QStringLiteral("read timed out")));
    // This redirect points at another host. It is not followed, and the error names that host.
    EXPECT_TRUE(networkError([&] {
                    http.Get(server.url(QStringLiteral("/away")));
                }).contains(QStringLiteral("elsewhere.example")));
    // Redirects within the same server are followed.
    EXPECT_EQ(http.Get(server.url(QStringLiteral("/here"))), QStringLiteral("arrived"));

    // The limit applies to every later request; the 100-byte body of /big is one byte over it.
    http.MaxAnswerSize = 99;
    EXPECT_TRUE(networkError([&] {
                    http.Get(server.url(QStringLiteral("/big")));
                }).contains(QStringLiteral("larger than 99 bytes")));

    // ClosedPort gives a port that was just freed, so the connection attempt is refused.
    const QString refused =
        networkError([&] { http.Get(QStringLiteral("http://127.0.0.1:%1/x").arg(test::ClosedPort())); });
    EXPECT_TRUE(refused.startsWith(QStringLiteral("Cannot connect to 127.0.0.1:"))) << refused.toStdString();
    // https needs the TLS switch; other schemes are never fetched.
    EXPECT_TRUE(
        networkError([&] { http.Get(QStringLiteral("https://127.0.0.1:1/")); }).contains(QStringLiteral("TLS")));
    EXPECT_TRUE(networkError([&] {
                    http.Get(QStringLiteral("file:///etc/passwd"));
                }).startsWith(QStringLiteral("Invalid web address")));
}

TEST(SSLHttp, ATricklingAnswerIsStoppedOnceItFallsBehindItsPace)
{
    // Every byte well within the read time-out, the whole far beyond the grace of 5 s; a short
    // answer trickled in passes.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ";
    // The whole quick answer is 66 bytes, so at 5 ms a byte it takes about 0.33 s. The endless
    // answer is 1067 bytes, so at 20 ms a byte it takes about 21 s.
    ScriptedPeer::Reply quick{head + "2\r\n\r\nok"};
    quick.trickleMs = 5;
    ScriptedPeer::Reply endless{head + "1000\r\n\r\n" + QByteArray(1000, 'x')};
    endless.trickleMs = 20;
    // The peer serves one reply per connection in list order, so the two Get calls receive quick
    // and then endless.
    ScriptedPeer peer({quick, endless});
    TSSLHttp http(false, noVerify());
    // A 20 ms gap between bytes never reaches this time-out, so only the overall pace check can
    // stop the second answer.
    http.ReadTimeout = 1000;
    const QString url = QStringLiteral("http://127.0.0.1:%1/folderadd").arg(peer.port());
    EXPECT_EQ(http.Get(url), QStringLiteral("ok"));
    EXPECT_EQ(networkError([&] { http.Get(url); }),
              QStringLiteral("The answer from 127.0.0.1:%1 arrived too slowly and was stopped.").arg(peer.port()));
    // received() joins the peer thread, so the count covers both finished connections.
    EXPECT_EQ(peer.received().size(), 2);
}

TEST(SSLHttp, TlsFollowsTheConfiguredTrust)
{
    // The certificate names 127.0.0.1 only, so "localhost" is a name mismatch.
    const TestCertificate cert = TestCertificate::Generate(QStringLiteral("ov test"), {QStringLiteral("IP:127.0.0.1")});
    // The certificate is written to a file so the CA-file cases can trust it.
    QTemporaryDir dir;
    const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
    test::WriteFileBytes(caFile, cert.certPem);
    HttpTestServer server([](const QByteArray &) { return HttpResponse(200, "OK", "secret"); }, &cert);

    struct Case {
        const char *name;
        TlsOptions tls;
        QString host;
        QString error; // empty: the request succeeds
    };
    const auto options = [](bool verify, const QString &ca, const QString &pin) {
        TlsOptions o;
        o.verify = verify;
        o.caFile = ca;
        o.pinnedSha256 = pin;
        return o;
    };
    const QString ip = QStringLiteral("127.0.0.1"), localhost = QStringLiteral("localhost");
    QString wrongPin = cert.sha256Hex;
    // Only the first hex digit changes, to A or to B, whichever differs, so the pin is well-formed
    // but wrong.
    wrongPin[0] = wrongPin[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // The pin case uses localhost and still succeeds, so a pin replaces the name check. The
    // wrong-pin case fails despite a trusting CA file. The colon case turns "ABCD" into "ab:cd",
    // because the lookahead keeps a colon off the end.
    const Case cases[] = {
        {"system store", options(true, {}, {}), ip, QStringLiteral("certificate was refused")},
        {"CA file", options(true, caFile, {}), ip, {}},
        {"CA file, other host name", options(true, caFile, {}), localhost, QStringLiteral("certificate was refused")},
        {"pin", options(true, {}, cert.sha256Hex), localhost, {}},
        {"pin with colons",
         options(
             true, {},
             cert.sha256Hex.toLower().replace(QRegularExpression(QStringLiteral("(..)(?!$)")), QStringLiteral("\\1:"))),
         ip,
         {}},
        {"wrong pin", options(true, caFile, wrongPin), ip, QStringLiteral("does not match the pinned fingerprint")},
        {"malformed pin", options(true, {}, QStringLiteral("12:34")), ip, QStringLiteral("TLS set-up failed")},
        {"verification off", options(false, {}, {}), localhost, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new client is made per case, so each case runs with only its own settings.
        TSSLHttp http(true, c.tls);
        http.ReadTimeout = 5000;
        const QString url = server.url(QStringLiteral("/linkX?opr=clientconfig"), c.host);
        if (c.error.isEmpty()) {
            EXPECT_EQ(http.Get(url), QStringLiteral("secret"));
        } else {
            const QString error = networkError([&] { http.Get(url); });
            EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
            // Set-up errors arise before any connection; every other refusal must be reported as a
            // failure of the TLS connection.
            EXPECT_TRUE(c.error.startsWith(QStringLiteral("TLS set-up")) ||
                        error.startsWith(QStringLiteral("TLS connection to ")))
                << error.toStdString();
        }
    }
}

TEST(SSLHttp, AddressesFromTheConfiguration)
{
    TClientConfigX config;
    config.SetServerHost(QStringLiteral("docs.example"));
    config.SetServerPort(8443);
    config.SetIsSSL(true);
    EXPECT_EQ(WebUrl(config, QStringLiteral("/QRLogin?opr=url")),
              QStringLiteral("https://docs.example:8443/QRLogin?opr=url"));
    // Space, &, = and / are all encoded, and the non-ASCII character as its UTF-8 bytes, each as
    // %XX in upper case.
    EXPECT_EQ(UrlEncodeValue(QStringLiteral("a b&c=d/中")), QStringLiteral("a%20b%26c%3Dd%2F%E4%B8%AD"));
}
