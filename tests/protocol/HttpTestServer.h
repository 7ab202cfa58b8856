#pragma once
// A loopback HTTP(S) server for the web-client tests: answers each connection through a
// handler, optionally over TLS with a certificate made for the test.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

typedef struct ssl_ctx_st SSL_CTX;

namespace ov::test {

// A self-signed certificate and its key, made at run time.
struct TestCertificate {
    QByteArray certPem;
    QByteArray keyPem;
    QString sha256Hex; // fingerprint of the certificate, uppercase hex
    // altNames: "DNS:name" or "IP:address" entries.
    static TestCertificate Generate(const QString &commonName, const QStringList &altNames);
};

class HttpTestServer {
public:
    // Returns the whole response for a request head; an empty response means: answer nothing
    // and wait until the client goes away.
    using Handler = std::function<QByteArray(const QByteArray &requestHead)>;

    explicit HttpTestServer(Handler handler, const TestCertificate *tls = nullptr);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer &) = delete;
    HttpTestServer &operator=(const HttpTestServer &) = delete;

    quint16 port() const { return m_port; }
    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const;
    // Request heads received so far.
    QList<QByteArray> requests();

private:
    void run();
    void serve(int fd);

    Handler m_handler;
    SSL_CTX *m_ctx = nullptr;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

QByteArray HttpResponse(int status, const QByteArray &reason, const QByteArray &body,
                        const QByteArray &contentType = "text/plain", const QByteArray &extraHeaders = {});

} // namespace ov::test
