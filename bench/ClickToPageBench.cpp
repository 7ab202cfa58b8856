// From a click on a preview link to page 1 on the screen, as the user feels it: a second start of
// ovclient with the link's web command 13 hands the preview to the running client (offscreen,
// logged in to ovserver), and the clock stops when the viewer has drawn page 1 (it notes the
// moment in the file named by OV_PREVIEW_PAGE1_REPORT). Each round is one session of the client:
// the first preview of the session (one document, the client logged in for 10 s) and then a later
// preview of each document. Beside it, the office program opening the same file by itself with
// `soffice --view`, in a fresh process and then in that running process (the clock stops when the
// document is loaded: this machine's office program may have no windows, so it runs headless and a
// client of its bridge sees the document arrive; the running process is asked through the bridge),
// and for the PDF `mutool draw` of page 1 as a whole process.
#include "bench/BenchSupport.h"
#include "bench/WordDocument.h"
#include "foundation/Aes.h"
#include "platform/OfficeSuite.h"
#include "protocol/RobotTcpClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <unistd.h>

using namespace ov;
using namespace ov::bench;

namespace {

constexpr int kRounds = 9; // three first previews of each document; the first argument sets another number
constexpr int kDeadlineMs = 120000;
constexpr int kLoggedInMs = 10000;

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Document {
    QString name;
    QString path;
    qint64 key = 0;
    double goalMs = 0;
    bool pdf = false;
};

// ovserver with the user bench and the documents in its folder Up; the files' keys by name.
class DocumentServer {
public:
    explicit DocumentServer(std::vector<Document> &docs)
    {
        QStringList args{QStringLiteral("--port"),           QStringLiteral("0"),
                         QStringLiteral("--data"),           m_dir.path(),
                         QStringLiteral("--no-demo"),        QStringLiteral("--add-user"),
                         QStringLiteral("bench:bench:Team"), QStringLiteral("--add-folder"),
                         QStringLiteral("bench:Up")};
        for (const Document &d : docs)
            args << QStringLiteral("--add-file") << QStringLiteral("bench:Up:") + d.path;
        m_process.start(QStringLiteral(OV_SERVER_BIN), args);
        QByteArray all;
        while (!all.contains("\nready")) {
            if (!m_process.waitForReadyRead(60000))
                throw std::runtime_error("ovserver did not get ready");
            all += m_process.readAllStandardOutput();
        }
        for (const QByteArray &line : all.split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (line.startsWith("listening on "))
                port = line.mid(line.lastIndexOf(':') + 1).toUShort();
            else if (f.size() == 5 && f[0] == "file")
                for (Document &d : docs)
                    if (QString::fromUtf8(f[4]) == d.name)
                        d.key = f[1].toLongLong();
        }
        for (const Document &d : docs)
            if (d.key == 0)
                throw std::runtime_error("ovserver did not name the key of " + d.name.toStdString());
    }
    ~DocumentServer()
    {
        m_process.terminate();
        m_process.waitForFinished(30000);
    }
    quint16 port = 0;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

QString handedOverIdentity(quint16 port)
{
    TRobotTcpClient client;
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = port;
    QString name, token;
    int id = 0;
    if (client.Login(QStringLiteral("bench"), QStringLiteral("bench"), EncryptText(GetAdapterAddressList(), 3),
                     client.Host, QString::number(port), name, token, id) != 86)
        throw std::runtime_error("login failed: " + client.GetLastError().toStdString());
    return EncryptText(
        QStringLiteral("[UserId2]%1[/UserId2][UserId]%2[/UserId][UserName]%3[/UserName]").arg(id).arg(token, name), 1);
}

// The page-1 notes of the viewers, read as they come.
class PageOneReport {
public:
    explicit PageOneReport(const QString &path) : m_path(path) { QFile::remove(path); }
    // Waits for the next note; its time (steady clock, microseconds).
    std::optional<qint64> next()
    {
        QDeadlineTimer deadline(kDeadlineMs);
        for (;;) {
            QFile f(m_path);
            if (f.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = f.readAll().split('\n');
                int complete = int(lines.size()) - 1; // the last piece has no line end yet
                if (complete > m_seen) {
                    const QList<QByteArray> fields = lines[m_seen].split(' ');
                    ++m_seen;
                    if (fields.size() >= 2)
                        return fields[1].toLongLong();
                }
            }
            if (deadline.hasExpired())
                return std::nullopt;
            QThread::usleep(500);
        }
    }

private:
    QString m_path;
    int m_seen = 0;
};

// One session of the running client: logged in, its previews drawn offscreen.
class ClientSession {
public:
    ClientSession(const QProcessEnvironment &env, quint16 port, const QString &identity) : m_env(env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral(OV_OVCLIENT_BIN),
                        {QStringLiteral("OvClient://-s%20127.0.0.1#%1#0%20-u%20%2/").arg(port).arg(identity)});
        QDeadlineTimer deadline(kDeadlineMs);
        while (!m_log.contains(QLatin1String("logged in"))) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                throw std::runtime_error("the client did not log in: " + m_log.toStdString());
            m_process.waitForReadyRead(5);
            m_log += QString::fromUtf8(m_process.readAllStandardError());
        }
    }
    ~ClientSession()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }
    // Clicks the preview link of the document; click to page 1 in ms.
    std::optional<double> preview(const Document &d, PageOneReport &report)
    {
        const QString link = QStringLiteral("OvClient://-p%20[code]13[/code][cmd][filekey]%1[/filekey]"
                                            "[filename]%2[/filename][ctparams]HashPs=t[/ctparams][/cmd]/")
                                 .arg(d.key)
                                 .arg(d.name);
        const qint64 clicked = nowUs();
        QProcess second;
        second.setProcessEnvironment(m_env);
        second.start(QStringLiteral(OV_OVCLIENT_BIN), {link});
        if (!second.waitForFinished(kDeadlineMs) || second.exitCode() != 0)
            return std::nullopt;
        const std::optional<qint64> drawn = report.next();
        m_process.readAllStandardError();
        if (!drawn)
            return std::nullopt;
        return double(*drawn - clicked) / 1000.0;
    }

private:
    QProcessEnvironment m_env;
    QProcess m_process;
    QString m_log;
};

// Watches an office instance through its bridge: prints the monotonic time when the first
// document is loaded, then opens each file named on its input read-only in the same instance, as
// a second `soffice --view` hands a file to a running instance (this one runs headless, which takes
// no hand-over), and prints the time it is loaded.
const char kWatcher[] = R"(import sys, time
import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException
local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
deadline = time.monotonic() + 120
while True:
    try:
        ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % sys.argv[1])
        break
    except NoConnectException:
        if time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.005)
desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
while not desktop.getComponents().createEnumeration().hasMoreElements():
    time.sleep(0.002)
print("loaded %d" % int(time.monotonic() * 1e6), flush=True)
def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p
for line in sys.stdin:
    doc = desktop.loadComponentFromURL(line.strip(), "_blank", 0, (prop("ReadOnly", True),))
    print("loaded %d" % int(time.monotonic() * 1e6), flush=True)
)";

// soffice --view: a fresh process for the first file; the next ones open in that running process.
class OfficeViewSession {
public:
    OfficeViewSession(const QString &soffice, const QString &python, const QString &script, const QString &profile)
        : m_soffice(soffice), m_python(python), m_script(script), m_profile(profile)
    {
        static int sessions = 0;
        m_pipe = QStringLiteral("ov_bench_view_%1_%2").arg(QCoreApplication::applicationPid()).arg(++sessions);
    }
    ~OfficeViewSession()
    {
        m_watcher.kill();
        m_watcher.waitForFinished();
        if (m_office.state() != QProcess::NotRunning) {
            ::kill(-pid_t(m_office.processId()), SIGKILL);
            m_office.waitForFinished();
        }
    }
    std::optional<double> open(const QString &file)
    {
        const qint64 started = nowUs();
        if (m_office.state() == QProcess::NotRunning) {
            m_office.setChildProcessModifier([] { ::setpgid(0, 0); });
            m_office.start(
                m_soffice,
                {QStringLiteral("--headless"), QStringLiteral("--nologo"), QStringLiteral("--norestore"),
                 QStringLiteral("--nolockcheck"),
                 QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(m_profile).toString(QUrl::FullyEncoded),
                 QStringLiteral("--accept=pipe,name=%1;urp;").arg(m_pipe), QStringLiteral("--view"), file});
            m_watcher.start(m_python, {m_script, m_pipe});
        } else {
            m_watcher.write(QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded).toUtf8() + '\n');
        }
        QDeadlineTimer deadline(kDeadlineMs);
        for (;;) {
            while (m_watcher.canReadLine()) {
                const QList<QByteArray> f = m_watcher.readLine().trimmed().split(' ');
                if (f.size() == 2 && f[0] == "loaded")
                    return double(f[1].toLongLong() - started) / 1000.0;
            }
            if (deadline.hasExpired() || m_watcher.state() == QProcess::NotRunning)
                return std::nullopt;
            m_watcher.waitForReadyRead(5);
        }
    }

private:
    QString m_soffice, m_python, m_script, m_profile, m_pipe;
    QProcess m_office, m_watcher;
};

std::optional<double> mutoolPage1(const QString &mutool, const QString &pdf, const QString &png)
{
    return Timed([&] {
        QProcess p;
        p.start(mutool, {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("96"),
                         QStringLiteral("-o"), png, pdf, QStringLiteral("1")});
        return p.waitForFinished(kDeadlineMs) && p.exitCode() == 0;
    });
}

void goal(const char *name, const std::vector<double> &values, double goalMs, const std::vector<double> &peer)
{
    const double m = Median(values);
    std::printf("%-44s %12.1f ms  (goal <= %.0f ms: %s; soffice --view %.1f ms: %s)\n", name, m, goalMs,
                m <= goalMs ? "met" : "NOT MET", Median(peer), m < Median(peer) ? "ahead" : "NOT AHEAD");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : kRounds;
    try {
        OfficeSuite maker;
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        const QString mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
        const QString python = QStringLiteral("/usr/bin/python3");
        if (!maker.isInstalled() || soffice.isEmpty()) {
            std::printf("click to page: LibreOffice is not installed; skipped\n");
            return 0;
        }
        QTemporaryDir home;
        UsePrivateHome(home);
        QTemporaryDir work;
        const QString runtime = home.path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // The documents: Word documents of 1 and 50 pages and a PDF of 100 pages.
        std::vector<Document> docs{{QStringLiteral("one-page.docx"), {}, 0, 500, false},
                                   {QStringLiteral("fifty-pages.docx"), {}, 0, 1000, false},
                                   {QStringLiteral("hundred-pages.pdf"), {}, 0, 300, true}};
        for (int i = 0; i < 2; ++i) {
            const QString folder = work.filePath(QString::number(i));
            QDir().mkpath(folder);
            QString made;
            if (MakeWordDocument(maker, folder, i == 0 ? 1 : 50, made).failed())
                throw std::runtime_error("the Word document could not be made");
            docs[i].path = work.filePath(docs[i].name);
            QFile::rename(made, docs[i].path);
        }
        {
            const QString html = work.filePath(QStringLiteral("hundred.html"));
            QFile f(html);
            if (!f.open(QIODevice::WriteOnly) || f.write(PagedHtml(100)) < 0)
                throw std::runtime_error("the PDF's source could not be written");
            f.close();
            docs[2].path = work.filePath(docs[2].name);
            if (maker.convertToPdf(html, docs[2].path).failed())
                throw std::runtime_error("the PDF could not be made");
        }
        const QString script = work.filePath(QStringLiteral("watch.py"));
        {
            QFile f(script);
            if (!f.open(QIODevice::WriteOnly) || f.write(kWatcher) < 0)
                throw std::runtime_error("the watcher could not be written");
        }

        DocumentServer server(docs);
        const QString identity = handedOverIdentity(server.port);
        const QString reportFile = work.filePath(QStringLiteral("page1.log"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ov.shell=true"));
        env.insert(QStringLiteral("OV_PREVIEW_PAGE1_REPORT"), reportFile);
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        PageOneReport report(reportFile);

        // A first round of each, not counted: the profile of soffice --view is made, and the
        // system's caches hold both programs as they would on a desktop in use.
        {
            ClientSession warm(env, server.port, identity);
            if (!warm.preview(docs[0], report))
                throw std::runtime_error("the warm-up preview did not draw page 1");
        }
        {
            OfficeViewSession warm(soffice, python, script, work.filePath(QStringLiteral("view-profile")));
            if (!warm.open(docs[0].path))
                throw std::runtime_error("the warm-up soffice --view did not load the document");
        }

        std::map<QString, std::vector<double>> first, later, viewFirst, viewLater;
        std::vector<double> mutoolMs;
        const QString viewProfile = work.filePath(QStringLiteral("view-profile"));
        std::printf("Click on a preview link to page 1 drawn (%d sessions, ms)\n", rounds);
        std::fflush(stdout);
        for (int round = 0; round < rounds; ++round) {
            const Document &opened = docs[size_t(round % 3)];
            // The peers go first on odd rounds.
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (round % 2 == 0)) {
                    ClientSession session(env, server.port, identity);
                    QThread::msleep(kLoggedInMs);
                    const std::optional<double> ms = session.preview(opened, report);
                    if (!ms)
                        throw std::runtime_error("no page 1 of " + opened.name.toStdString());
                    first[opened.name].push_back(*ms);
                    for (const Document &d : docs) {
                        const std::optional<double> again = session.preview(d, report);
                        if (!again)
                            throw std::runtime_error("no page 1 of " + d.name.toStdString());
                        later[d.name].push_back(*again);
                    }
                } else {
                    OfficeViewSession view(soffice, python, script, viewProfile);
                    const std::optional<double> ms = view.open(opened.path);
                    if (!ms)
                        throw std::runtime_error("soffice --view did not load " + opened.name.toStdString());
                    viewFirst[opened.name].push_back(*ms);
                    for (const Document &d : docs) {
                        // A file open already is only brought to the front: a copy is a new document.
                        const QString copy = work.filePath(QStringLiteral("round%1-%2").arg(round).arg(d.name));
                        QFile::copy(d.path, copy);
                        const std::optional<double> again = view.open(copy);
                        if (!again)
                            throw std::runtime_error("soffice --view did not load " + d.name.toStdString());
                        viewLater[d.name].push_back(*again);
                    }
                    if (!mutool.isEmpty()) {
                        const std::optional<double> m =
                            mutoolPage1(mutool, docs[2].path, work.filePath(QStringLiteral("page1.png")));
                        if (m)
                            mutoolMs.push_back(*m);
                    }
                }
            }
        }
        for (const Document &d : docs) {
            const QByteArray n = d.name.toUtf8();
            ReportSpread(("ovclient " + n + ", first of a session").constData(), first[d.name], "ms", 1);
            ReportSpread(("ovclient " + n + ", later").constData(), later[d.name], "ms", 1);
            ReportSpread(("soffice --view " + n + ", first start").constData(), viewFirst[d.name], "ms", 1);
            ReportSpread(("soffice --view " + n + ", running").constData(), viewLater[d.name], "ms", 1);
            if (d.pdf) {
                if (mutool.isEmpty())
                    std::printf("mutool is not installed (scripts/install-deps): no mutool draw baseline\n");
                else
                    ReportSpread("mutool draw page 1 of the PDF, whole process", mutoolMs, "ms", 1);
            }
        }
        for (const Document &d : docs) {
            const QByteArray n = d.name.toUtf8();
            goal(("first preview of " + n).constData(), first[d.name], d.goalMs, viewFirst[d.name]);
            goal(("later preview of " + n).constData(), later[d.name], d.goalMs, viewLater[d.name]);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
