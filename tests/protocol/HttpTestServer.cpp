/*
 * Runs a loopback HTTP or HTTPS server for tests on a single worker thread, and makes a throwaway
 * self-signed certificate for it. TestCertificate::Generate builds an EC key and a certificate
 * with OpenSSL. It hands them out only as PEM text plus a SHA-256 fingerprint, and the server
 * constructor reads that PEM back into an SSL context. The constructor opens the listening socket
 * and then starts the worker, which accepts one connection at a time, reads the request head,
 * records it under the mutex and answers with whatever the handler returns. The destructor ends
 * the worker through the atomic stop flag, which is checked between 50 ms waits, before it closes
 * the socket and frees the context.
 */
#include "tests/protocol/HttpTestServer.h"
#include "tests/support/Loopback.h"

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace ov::test {

namespace {

// Serialises an OpenSSL object to PEM through a memory BIO. write is one of the two adapters
// below, so the certificate and the key share this code.
QByteArray pemOf(int (*write)(BIO *, const void *), const void *object)
{
    BIO *bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char *data = nullptr;
    // data points into the BIO's own buffer, so it is copied into the QByteArray before BIO_free
    // releases it.
    const long len = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(len));
    BIO_free(bio);
    return out;
}

int writeCert(BIO *b, const void *o)
{
    return PEM_write_bio_X509(b, static_cast<X509 *>(const_cast<void *>(o)));
}

int writeKey(BIO *b, const void *o)
{
    // The null cipher and password arguments write the key unencrypted, so the server constructor
    // can read it back without a passphrase.
    return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY *>(const_cast<void *>(o)), nullptr, nullptr, 0, nullptr,
                                    nullptr);
}

// Turns a null result from an OpenSSL constructor into an exception, so Generate never goes on
// with a missing key, certificate or extension.
template <typename T> T *check(T *p)
{
    if (!p)
        throw std::runtime_error("test certificate could not be made");
    return p;
}

} // namespace

TestCertificate TestCertificate::Generate(const QString &commonName, const QStringList &altNames)
{
    EVP_PKEY *key = check(EVP_EC_gen("P-256"));
    X509 *cert = check(X509_new());
    // The version number is zero-based: 2 marks an X.509 v3 certificate, which the
    // subject-alt-name extension needs.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from one hour back, so a client clock slightly behind still accepts it, until
    // 3600*24*30 = 2592000 s (30 days) ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()), -1,
                               -1, 0);
    // Issuer equals subject, and the certificate is signed with its own key below, so it is
    // self-signed and is accepted only through a CA file, a pin or verification switched off.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    const QByteArray san = altNames.join(QLatin1Char(',')).toLatin1();
    if (!san.isEmpty()) {
        X509_EXTENSION *ext = check(X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.constData()));
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());

    TestCertificate out;
    out.certPem = pemOf(writeCert, cert);
    out.keyPem = pemOf(writeKey, key);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The digest covers the whole signed certificate. SHA-256 gives 32 bytes, which become 64
    // uppercase hex characters.
    X509_digest(cert, EVP_sha256(), md, &len);
    out.sha256Hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), int(len)).toHex().toUpper());
    // Only the PEM copies outlive this call; the OpenSSL objects are released here.
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// Without tls, m_ctx stays null and the server speaks plain HTTP; url() and serve() both branch on
// that.
HttpTestServer::HttpTestServer(Handler handler, const TestCertificate *tls) : m_handler(std::move(handler))
{
    if (tls) {
        m_ctx = SSL_CTX_new(TLS_server_method());
        BIO *cb = BIO_new_mem_buf(tls->certPem.constData(), int(tls->certPem.size()));
        BIO *kb = BIO_new_mem_buf(tls->keyPem.constData(), int(tls->keyPem.size()));
        X509 *cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        EVP_PKEY *key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        // The context takes its own references to the certificate and key, so the local ones can
        // be freed right after.
        SSL_CTX_use_certificate(m_ctx, cert);
        SSL_CTX_use_PrivateKey(m_ctx, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(cb);
        BIO_free(kb);
    }
    // ListenLoopback fills m_port with the bound port. The thread starts last because run() reads
    // m_listen and m_ctx.
    m_listen = ListenLoopback(m_port);
    m_thread = std::thread([this] { run(); });
}

HttpTestServer::~HttpTestServer()
{
    // The worker sees the flag within about 50 ms, because accept and receive waits both time out
    // at that interval. The socket and context are freed only after join, so the thread never uses
    // them afterwards.
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
    SSL_CTX_free(m_ctx);
}

QString HttpTestServer::url(const QString &path, const QString &host) const
{
    return QStringLiteral("%1://%2:%3%4")
        .arg(m_ctx ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(m_port)
        .arg(path);
}

QList<QByteArray> HttpTestServer::requests()
{
    // Returns a copy taken under the lock, because the worker appends from its own thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Handles connections one at a time: the next accept happens only after serve() returns and the
// socket is closed.
void HttpTestServer::run()
{
    while (!m_stop) {
        const int fd = AcceptWithin(m_listen, 50);
        if (fd >= 0) {
            serve(fd);
            ::close(fd);
        }
    }
}

void HttpTestServer::serve(int fd)
{
    // Short receive time-outs let the loop notice m_stop; they are not test delays.
    timeval tv{0, 50000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL *ssl = nullptr;
    if (m_ctx) {
        ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, fd);
        int rc;
        // Because of the receive time-out, SSL_accept can fail with want-read or with a timed-out
        // syscall. Those cases are retried; any other error, or a stop, ends the connection.
        while ((rc = SSL_accept(ssl)) != 1) {
            const int err = SSL_get_error(ssl, rc);
            if (m_stop || (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE &&
                           !(err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)))) {
                SSL_free(ssl);
                return; // the client refused the handshake
            }
        }
    }
    // 1 = bytes read, 0 = nothing yet, -1 = closed
    const auto readSome = [&](QByteArray &into) {
        char buf[4096];
        // Each call reads at most 4096 bytes. A quiet client makes the call return after the 50 ms
        // time-out instead of blocking.
        const int n = ssl ? SSL_read(ssl, buf, sizeof buf) : int(::recv(fd, buf, sizeof buf, 0));
        if (n > 0) {
            into.append(buf, n);
            return 1;
        }
        if (ssl) {
            const int err = SSL_get_error(ssl, n);
            return (err == SSL_ERROR_WANT_READ ||
                    (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)))
                       ? 0
                       : -1;
        }
        return (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? 0 : -1;
    };
    QByteArray head;
    bool closed = false;
    // Reads until the blank line that ends the head. Bytes that arrive after it in the same read
    // stay in head, so the recorded head may include the start of a body.
    while (!m_stop && !head.contains("\r\n\r\n"))
        if (readSome(head) < 0) {
            closed = true;
            break;
        }
    if (!closed && !m_stop) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before the handler runs, so requests() lists the request even when the
            // handler answers nothing.
            m_requests.append(head);
        }
        // The handler runs on the server thread, so whatever it captures must stay alive until the
        // server is destroyed.
        const QByteArray response = m_handler(head);
        if (response.isEmpty()) {
            QByteArray ignored;
            // An empty answer drains and discards input until the client closes or the server
            // stops, so the client only ever sees a read time-out.
            while (!m_stop && readSome(ignored) >= 0) {
            }
        } else if (ssl) {
            SSL_write(ssl, response.constData(), int(response.size()));
            // SSL_shutdown sends the TLS close notification before run() closes the socket.
            SSL_shutdown(ssl);
        } else {
            ::send(fd, response.constData(), size_t(response.size()), MSG_NOSIGNAL);
        }
    }
    SSL_free(ssl);
}

// (404, "Not Found", "no such page") gives "HTTP/1.1 404 Not Found\r\nContent-Type:
// text/plain\r\nContent-Length: 12\r\nConnection: close\r\n\r\nno such page". extraHeaders is
// inserted as is, so each header in it must end in \r\n.
QByteArray HttpResponse(int status, const QByteArray &reason, const QByteArray &body, const QByteArray &contentType,
                        const QByteArray &extraHeaders)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders +
           "\r\n" + body;
}

} // namespace ov::test
