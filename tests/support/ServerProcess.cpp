/*
 * Makes a throwaway self-signed TLS certificate with OpenSSL and runs ovserver as a child process,
 * learning its port and seeded ids from what it prints on standard output. start() picks the data
 * folder (the given one, or one inside a temporary folder made on first start and kept for later
 * starts), makes the certificate once per object when TLS is on, then reads lines until "ready".
 * Each earlier line is kept for idOf(), and the port comes from the "listening on" line. A failed
 * start turns standard error into error() and stops the process; stop() moves from terminate to
 * kill.
 */
#include "tests/support/ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <functional>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

#ifndef OV_SERVER_BINARY
#error "OV_SERVER_BINARY must name the ovserver program"
#endif

namespace ov::test {

namespace {

// Frees p with the given OpenSSL function when the scope ends, also when check() throws, so every
// early exit releases what was already made.
template <typename T, void (*Free)(T *)> struct Owned {
    T *p = nullptr;
    ~Owned() { Free(p); }
};

// Each failed OpenSSL step becomes a std::runtime_error naming that step, which is what
// MakeSelfSignedCert raises.
void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("certificate generation failed: ") + what);
}

void addExtension(X509 *cert, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are both cert, as it signs itself; the "hash" subject key identifier is
    // computed from this certificate's public key, so it must be added after X509_set_pubkey.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The PEM goes into a memory BIO first, and the file is written only if the writer returned 1; the
// file ends up readable and writable by its owner alone, which matters for the key.
void writePem(const QString &path, const std::function<int(BIO *)> &write)
{
    Owned<BIO, BIO_free_all> bio{BIO_new(BIO_s_mem())};
    check(bio.p && write(bio.p) == 1, "PEM");
    char *data = nullptr;
    // data points into the BIO's own buffer and stays valid only until bio is freed at the end of
    // this function.
    const long size = BIO_get_mem_data(bio.p, &data);
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data, size) == size, "write");
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

TlsFiles MakeSelfSignedCert(const QString &folder)
{
    QDir().mkpath(folder);
    Owned<EVP_PKEY, EVP_PKEY_free> key{EVP_EC_gen("P-256")};
    check(key.p != nullptr, "key");
    Owned<X509, X509_free> cert{X509_new()};
    check(cert.p != nullptr, "X509_new");
    // Value 2 means an X.509 v3 certificate, which is needed for the extensions added below.
    X509_set_version(cert.p, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 8-byte serial a positive INTEGER, so it holds at most 63
    // random bits.
    serial[0] &= 0x7F;
    Owned<BIGNUM, BN_free> bn{BN_bin2bn(serial, sizeof serial, nullptr)};
    BN_to_ASN1_INTEGER(bn.p, X509_get_serialNumber(cert.p));
    // Valid from one hour ago for 30 days (2592000 seconds), so a small clock difference does not
    // make it not-yet-valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.p), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.p), 30L * 24 * 3600);
    X509_set_pubkey(cert.p, key.p);
    X509_NAME *name = X509_get_subject_name(cert.p);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("localhost"), -1, -1,
                               0);
    // The issuer is the subject name, which makes the certificate self-signed.
    X509_set_issuer_name(cert.p, name);
    // Its own trust anchor: usable as a CA file as well as by fingerprint.
    addExtension(cert.p, NID_basic_constraints, "critical,CA:TRUE");
    // Names both the host name and the loopback address, so clients connecting either way can
    // check it.
    addExtension(cert.p, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    addExtension(cert.p, NID_subject_key_identifier, "hash");
    check(X509_sign(cert.p, key.p, EVP_sha256()) > 0, "sign");

    TlsFiles files;
    files.certFile = QDir(folder).filePath(QStringLiteral("server-cert.pem"));
    files.keyFile = QDir(folder).filePath(QStringLiteral("server-key.pem"));
    writePem(files.certFile, [&](BIO *b) { return PEM_write_bio_X509(b, cert.p); });
    writePem(files.keyFile,
             [&](BIO *b) { return PEM_write_bio_PrivateKey(b, key.p, nullptr, nullptr, 0, nullptr, nullptr); });
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // The SHA-256 digest of the encoded certificate is 32 bytes, which become the 64 uppercase hex
    // digits of sha256.
    check(X509_digest(cert.p, EVP_sha256(), md, &mdLen) == 1, "digest");
    files.sha256 = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), int(mdLen)).toHex().toUpper());
    return files;
}

ServerProcess::ServerProcess() : ServerProcess(Options{}) {}

ServerProcess::ServerProcess(Options options) : m_options(std::move(options))
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

ServerProcess::~ServerProcess()
{
    stop();
}

QString ServerProcess::binary()
{
    return QStringLiteral(OV_SERVER_BINARY);
}

bool ServerProcess::start(int timeoutMs)
{
    // Clears the results of an earlier start, so the same object can be started again.
    m_lines.clear();
    m_error.clear();
    m_port = 0;
    if (m_options.dataDir.isEmpty()) {
        // The temporary folder is made once and kept, so a later start of the same object reuses
        // the same data.
        if (!m_tempDir) {
            m_tempDir = std::make_unique<QTemporaryDir>();
            if (!m_tempDir->isValid()) {
                m_error = QStringLiteral("no temporary folder");
                return false;
            }
        }
        m_dataDir = m_tempDir->filePath(QStringLiteral("data"));
    } else {
        m_dataDir = m_options.dataDir;
    }
    // Port 0 lets the server choose a free port, which it reports on standard output; the extra
    // arguments come last.
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), m_dataDir};
    if (m_options.tls) {
        // The certificate is made only once per object, so a restart keeps the same files and
        // fingerprint.
        if (m_tls.certFile.isEmpty())
            m_tls = MakeSelfSignedCert(m_dataDir + QStringLiteral("-tls"));
        args << QStringLiteral("--tls-cert") << m_tls.certFile << QStringLiteral("--tls-key") << m_tls.keyFile;
    }
    args += m_options.args;
    m_process.start(binary(), args);
    // One deadline covers both the launch and the wait for "ready".
    QDeadlineTimer deadline(timeoutMs);
    if (!m_process.waitForStarted(int(deadline.remainingTime()))) {
        m_error = m_process.errorString();
        return false;
    }
    for (;;) {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            // "ready" itself is not stored; success also needs a port seen on an earlier line.
            if (line == QLatin1String("ready"))
                return m_port != 0;
            m_lines.append(line);
            if (line.startsWith(QLatin1String("listening on ")))
                m_port = quint16(line.section(QLatin1Char(':'), -1).toUInt());
        }
        // Lines already buffered have been read by now, so a process that printed "ready" and then
        // died still counts as started.
        if (m_process.state() != QProcess::Running || deadline.hasExpired())
            break;
        // At least 1 ms, so QProcess never gets 0 or -1, and -1 would mean waiting with no time
        // limit.
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    // Gives the process up to a second to finish, so its standard error is complete.
    m_process.waitForFinished(1000);
    m_error = QString::fromUtf8(m_process.readAllStandardError()).trimmed();
    if (m_error.isEmpty())
        m_error = deadline.hasExpired() ? QStringLiteral("ovserver did not get ready in time")
                                        : QStringLiteral("ovserver ended before it was ready");
    // A server that did not get ready is not left running.
    stop();
    return false;
}

void ServerProcess::stop()
{
    // A process that is not running, or was never started, needs nothing.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// False while it still runs, when it was killed or crashed, or when its exit code was not 0.
bool ServerProcess::stoppedCleanly() const
{
    return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit &&
           m_process.exitCode() == 0;
}

bool ServerProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

qint64 ServerProcess::idOf(const QString &kind, const QString &name) const
{
    // Scans the printed lines in order and returns the first match; the name is everything from
    // its field on, so it may contain spaces, e.g. "folder 7 3 /a b" gives 7 for kind "folder" and
    // name "/a b". Any other kind reads the name from field 2.
    for (const QString &line : m_lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() < 3 || parts[0] != kind)
            continue;
        // user ID LOGIN / group ID PATH / folder ID OWNER PATH / file KEY OWNER FOLDER NAME
        const int nameAt = kind == QLatin1String("folder") ? 3 : kind == QLatin1String("file") ? 4 : 2;
        if (parts.size() > nameAt && parts.mid(nameAt).join(QLatin1Char(' ')) == name)
            return parts[1].toLongLong();
    }
    return 0;
}

} // namespace ov::test
