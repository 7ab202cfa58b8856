#include "platform/OfficeSuite.h"

#include "platform/CancelToken.h"
#include "platform/ProgramPath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace ov {

namespace {

Q_LOGGING_CATEGORY(lcOffice, "ov.platform.office", QtInfoMsg)

using Kind = OfficeSuite::Failure::Kind;
using Clock = std::chrono::steady_clock;

// A fresh profile makes the first start slow; a conversion beyond a few minutes is stuck.
constexpr auto kStartLimit = std::chrono::seconds(120);
constexpr auto kConvertLimit = std::chrono::minutes(5);

const char *const kHelperFile = OV_OFFICE_HELPER;

OfficeSuite::Failure fail(Kind kind, const QString &detail = {})
{
    return {kind, detail};
}

QString findOffice()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (!found.isEmpty())
        return found;
    const QString debian = QStringLiteral("/usr/lib/libreoffice/program/soffice");
    return QFileInfo(debian).isExecutable() ? debian : QString();
}

// The system's Python: the office's bridge module is installed for it, not for one found first on
// PATH (a virtual environment).
QString findPython()
{
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFileInfo(system).isExecutable() ? system : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Installed: <prefix>/bin/ovclient and <prefix>/libexec/ovclient/. In the build tree the
// programs sit one or two folders below the folder that holds the copy of the helper.
QString findHelper()
{
    QDir dir = QFileInfo(ProgramPath()).dir();
    for (int up = 0; up < 4; ++up) {
        const QString candidate = dir.filePath(QLatin1String(kHelperFile));
        if (QFileInfo(candidate).isFile())
            return candidate;
        if (!dir.cdUp())
            break;
    }
    return {};
}

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool namesUtf8(const char *locale)
{
    const QByteArray name = QByteArray(locale).toLower();
    return name.contains("utf-8") || name.contains("utf8");
}

// Our environment, with file names in UTF-8 as Qt writes them: under a locale of another
// character set the office program would read the names of the documents wrongly.
std::vector<QByteArray> childEnvironment(const QByteArray &tempFolder)
{
    std::vector<QByteArray> env;
    for (char **e = environ; *e; ++e)
        if (tempFolder.isEmpty() || !QByteArray(*e).startsWith("TMPDIR="))
            env.emplace_back(*e);
    if (!tempFolder.isEmpty())
        env.push_back("TMPDIR=" + tempFolder);
    const char *all = std::getenv("LC_ALL");
    const char *ctype = std::getenv("LC_CTYPE");
    const char *lang = std::getenv("LANG");
    const char *effective = all && *all ? all : ctype && *ctype ? ctype : lang ? lang : "";
    if (namesUtf8(effective))
        return env;
    const auto drop = [&env](const QByteArray &prefix) {
        std::erase_if(env, [&](const QByteArray &v) { return v.startsWith(prefix); });
    };
    if (all && *all) {
        // Everything else stays as LC_ALL had it.
        const QByteArray rest = all;
        drop("LC_ALL=");
        drop("LANG=");
        env.push_back("LANG=" + rest);
    }
    drop("LC_CTYPE=");
    env.push_back("LC_CTYPE=C.UTF-8");
    return env;
}

// The office program's listening sockets: the pipe we name, and its single-instance pipe named
// after the profile (MD5 of the profile's URL in UTF-16, each byte in hex without padding). They
// stay behind when the instance is killed, so we remove them; both names are this instance's own.
QStringList officeSockets(const QString &pipe, const QString &profileUrl)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char *>(profileUrl.utf16()), profileUrl.size() * 2), QCryptographicHash::Md5);
    QString single = QStringLiteral("SingleOfficeIPC_");
    for (char c : digest)
        single += QString::number(uchar(c), 16);
    QStringList paths;
    for (const char *folder : {"/tmp", "/var/tmp"})
        for (const QString &name : {pipe, single})
            paths << QStringLiteral("%1/OSL_PIPE_%2_%3").arg(QLatin1String(folder)).arg(::getuid()).arg(name);
    return paths;
}

void removeSockets(const QStringList &paths)
{
    for (const QString &path : paths) {
        const QByteArray name = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(name.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid())
            ::unlink(name.constData());
    }
}

// Starts a program without a shell. Its stdin and stdout are fd (or /dev/null); with quiet its
// stderr too. With ownGroup it leads a new process group, so that everything it starts can be
// ended together. A temporary folder given replaces the inherited one.
pid_t spawn(const QStringList &args, int fd, bool quiet, bool ownGroup, int *error, const QString &tempFolder = {})
{
    std::vector<QByteArray> bytes;
    for (const QString &a : args)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, fd, 0);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<QByteArray> env = childEnvironment(QFile::encodeName(tempFolder));
    std::vector<char *> envp;
    for (QByteArray &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *error = rc;
        return -1;
    }
    return pid;
}

// True once the child has ended (it is reaped then, and pid cleared).
bool ended(pid_t &pid)
{
    if (pid <= 0)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) {
        pid = -1;
        return true;
    }
    return false;
}

void killAndReap(pid_t &pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

struct FailureText {
    const char *cn;
    const char *en;
};

const FailureText kFailureTexts[] = {
    {"", ""},
    {"未安装LibreOffice，无法预览此文档。请安装LibreOffice后重试。",
     "LibreOffice is not installed, so the document cannot be previewed. Please install LibreOffice and try again."},
    {"LibreOffice安装不完整：缺少文档转换组件（python3-uno）或本程序的转换助手。",
     "The LibreOffice installation is incomplete: the document conversion component (python3-uno) or this "
     "program's conversion helper is missing."},
    {"LibreOffice未能启动。", "LibreOffice could not be started."},
    {"文件不存在。", "The file does not exist."},
    {"LibreOffice无法打开此文档。", "LibreOffice could not open the document."},
    {"LibreOffice无法转换此文档。", "LibreOffice could not convert the document."},
    {"LibreOffice在转换文档时意外退出。", "LibreOffice ended unexpectedly while converting the document."},
    {"LibreOffice转换文档超时。", "LibreOffice took too long to convert the document."},
    {"文档转换已取消。", "The document conversion was cancelled."},
    {"LibreOffice未能保存文档。", "LibreOffice could not save the document."},
    {"文档已在LibreOffice中关闭。", "The document has been closed in LibreOffice."},
    {"本机的LibreOffice不能显示窗口（安装时未带用户界面）。",
     "LibreOffice on this machine cannot show windows (it was installed without its user interface)."},
};
static_assert(std::size(kFailureTexts) == size_t(Kind::NoWindows) + 1);

} // namespace

QString OfficeSuite::Failure::text(bool chinese) const
{
    const FailureText &t = kFailureTexts[size_t(kind)];
    QString text = QString::fromUtf8(chinese ? t.cn : t.en);
    if (!detail.isEmpty())
        text += (chinese ? QStringLiteral("（%1）") : QStringLiteral(" (%1)")).arg(detail);
    return text;
}

namespace {

// One office instance with a private profile in the temporary folder, so that it never meets (or
// locks) the profile of the user's own office windows, driven by a small Python helper of ours
// over the office's own bridge; we talk to the helper one JSON line each way per request. Whoever
// owns it calls one request at a time.
struct OfficeInstance {
    QString program;
    // Headless (no window at all), or with the windows of the documents it opens.
    bool headless = true;
    // Above 0: the instance (and all it starts) runs at this lower priority.
    int niceness = 0;

    pid_t office = -1;
    pid_t officeGroup = -1;
    pid_t helper = -1;
    int channel = -1;
    QByteArray received;
    std::unique_ptr<QTemporaryDir> profile;
    QStringList sockets;
    QString pipe;
    std::atomic<qint64> officePid{0};

    enum class Wait { Line, Cancelled, TimedOut, Closed, OfficeEnded };

    ~OfficeInstance() { stop(); }

    bool running()
    {
        if (ended(office) || ended(helper))
            return false;
        return channel >= 0;
    }

    void stop()
    {
        killAndReap(helper);
        if (officeGroup > 0)
            ::killpg(officeGroup, SIGKILL);
        killAndReap(office);
        officeGroup = -1;
        officePid = 0;
        if (channel >= 0)
            ::close(channel);
        channel = -1;
        received.clear();
        profile.reset();
        removeSockets(sockets);
        sockets.clear();
        pipe.clear();
    }

    Wait readLine(Clock::time_point deadline, const CancelToken *cancel, QByteArray &line)
    {
        for (;;) {
            const qsizetype end = received.indexOf('\n');
            if (end >= 0) {
                line = received.left(end);
                received.remove(0, end + 1);
                return Wait::Line;
            }
            if (cancel && cancel->isCancelled())
                return Wait::Cancelled;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return Wait::TimedOut;
            std::array<pollfd, 2> fds{{{channel, POLLIN, 0}, {cancel ? int(cancel->waitHandle()) : -1, POLLIN, 0}}};
            // Woken by an answer or the token; the short slice notices the instance ending.
            const int r = ::poll(fds.data(), fds.size(), int(std::min<qint64>(left.count(), 200)));
            if (r < 0 && errno != EINTR)
                return Wait::Closed;
            if (cancel && cancel->isCancelled())
                return Wait::Cancelled;
            if (fds[0].revents) {
                char buffer[4096];
                const ssize_t n = ::recv(channel, buffer, sizeof buffer, 0);
                if (n > 0)
                    received.append(buffer, n);
                else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                    return Wait::Closed;
                continue;
            }
            if (ended(office)) {
                // The group's other members (the office's own process) go with it.
                ::killpg(officeGroup, SIGKILL);
                return Wait::OfficeEnded;
            }
        }
    }

    OfficeSuite::Failure start(const CancelToken *cancel)
    {
        const QString python = findPython();
        if (python.isEmpty())
            return fail(Kind::Incomplete, QStringLiteral("python3"));
        const QString script = findHelper();
        if (script.isEmpty())
            return fail(Kind::Incomplete, QLatin1String(kHelperFile));
        profile = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ov-office-XXXXXX"));
        if (!profile->isValid()) {
            const QString why = profile->errorString();
            profile.reset();
            return fail(Kind::StartFailed, why);
        }
        QFile::setPermissions(profile->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        pipe = QStringLiteral("ov_office_%1_%2")
                   .arg(::getpid())
                   .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        const QString profileUrl = fileUrl(profile->path());
        // The office program's own temporary files go with the profile too, even when it is killed.
        const QString officeTemp = profile->filePath(QStringLiteral("tmp"));
        QDir().mkdir(officeTemp);
        sockets = officeSockets(pipe, profileUrl);
        QStringList args{program};
        if (headless)
            args << QStringLiteral("--headless") << QStringLiteral("--invisible");
        args << QStringLiteral("--nologo") << QStringLiteral("--norestore") << QStringLiteral("--nodefault")
             << QStringLiteral("--nolockcheck") << QStringLiteral("-env:UserInstallation=") + profileUrl
             << QStringLiteral("--accept=pipe,name=%1;urp;StarOffice.ComponentContext").arg(pipe);
        int error = 0;
        office = spawn(args, -1, true, true, &error, officeTemp);
        if (office < 0) {
            stop();
            return fail(Kind::StartFailed, errnoText(error));
        }
        officeGroup = office;
        officePid = office;
        // Set before the office's own processes and threads are made: they inherit it.
        if (niceness > 0)
            ::setpriority(PRIO_PROCESS, id_t(office), niceness);

        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            error = errno;
            stop();
            return fail(Kind::StartFailed, errnoText(error));
        }
        channel = pair[0];
        helper = spawn({python, script, pipe, QString::number(officeGroup), profile->path(), profileUrl}, pair[1],
                       false, false, &error);
        ::close(pair[1]);
        if (helper < 0) {
            stop();
            return fail(Kind::Incomplete, errnoText(error));
        }

        QByteArray line;
        const Wait wait = readLine(Clock::now() + kStartLimit, cancel, line);
        OfficeSuite::Failure result;
        if (wait == Wait::Cancelled) {
            result = fail(Kind::Cancelled);
        } else if (wait != Wait::Line) {
            result = fail(Kind::StartFailed);
        } else {
            const QJsonObject answer = QJsonDocument::fromJson(line).object();
            if (answer.value(QLatin1String("ready")).toBool()) {
                qCDebug(lcOffice) << "office instance" << officePid.load() << "ready";
                return {};
            }
            const QString detail = answer.value(QLatin1String("detail")).toString();
            result = answer.value(QLatin1String("error")).toString() == QLatin1String("uno")
                         ? fail(Kind::Incomplete, QStringLiteral("python3-uno: ") + detail)
                         : fail(Kind::StartFailed, detail);
        }
        stop();
        return result;
    }

    // One request and its answer. A request that does not come back leaves the instance in an
    // unknown state: it is stopped then, and the kind of the failure says why.
    // Lines that carry "first" come before the answer and go to progress.
    OfficeSuite::Failure exchange(const QJsonObject &request, Clock::duration limit, const CancelToken *cancel,
                                  QJsonObject &answer, const std::function<void(const QJsonObject &)> &progress = {})
    {
        const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
        for (qsizetype sent = 0; sent < line.size();) {
            const ssize_t n = ::send(channel, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                stop();
                return fail(Kind::Stopped);
            }
            sent += n;
        }
        const Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            QByteArray answerLine;
            const Wait wait = readLine(deadline, cancel, answerLine);
            if (wait != Wait::Line) {
                stop();
                return fail(wait == Wait::Cancelled  ? Kind::Cancelled
                            : wait == Wait::TimedOut ? Kind::TimedOut
                                                     : Kind::Stopped);
            }
            answer = QJsonDocument::fromJson(answerLine).object();
            if (!answer.contains(QLatin1String("first")))
                break;
            if (progress)
                progress(answer);
        }
        if (answer.value(QLatin1String("ok")).toBool())
            return {};
        const QString error = answer.value(QLatin1String("error")).toString();
        const QString detail = answer.value(QLatin1String("detail")).toString();
        if (error == QLatin1String("lost")) {
            stop();
            return fail(Kind::Stopped, detail);
        }
        if (error == QLatin1String("load"))
            return fail(Kind::LoadFailed, detail);
        if (error == QLatin1String("closed"))
            return fail(Kind::DocumentClosed);
        if (error == QLatin1String("store"))
            return fail(Kind::StoreFailed, detail);
        return fail(Kind::ExportFailed, detail);
    }
};

} // namespace

// One headless instance runs for the whole session and is reused by every conversion: starting
// the office program costs seconds, a conversion in a running one a fraction of that.
struct OfficeSuite::Impl {
    std::once_flag versionOnce;
    QString version;

    // One conversion at a time: the turn passes between callers.
    std::mutex turnMutex;
    std::condition_variable turnFree;
    bool busy = false;

    // Touched only by the caller that holds the turn (and the destructor).
    OfficeInstance instance;

    // The start ahead of the first conversion; the object's end stops and joins it.
    std::thread ahead;
    std::shared_ptr<CancelToken> aheadCancel = CancelToken::Create();
    std::atomic<bool> aheadRunning{false};

    // Waits for the turn; false when the token ends the wait.
    bool takeTurn(const CancelToken *cancel)
    {
        std::unique_lock lock(turnMutex);
        while (busy) {
            if (cancel && cancel->isCancelled())
                return false;
            turnFree.wait_for(lock, std::chrono::milliseconds(20));
        }
        busy = true;
        return true;
    }

    void releaseTurn()
    {
        std::lock_guard lock(turnMutex);
        busy = false;
        turnFree.notify_one();
    }

    Failure request(const QString &source, const QString &target, const QString &filter, const CancelToken *cancel,
                    const QString &first, const std::function<void(const QJsonObject &)> &progress)
    {
        QJsonObject answer;
        QJsonObject req{{QLatin1String("source"), fileUrl(source)},
                        {QLatin1String("target"), fileUrl(target)},
                        {QLatin1String("filter"), filter}};
        if (!first.isEmpty())
            req.insert(QLatin1String("first"), fileUrl(first));
        // The document's conversion cannot be taken back from the instance: a stop goes with it.
        return instance.exchange(req, kConvertLimit, cancel, answer, progress);
    }

    Failure convert(const QString &source, const QString &target, const QString &filter, const CancelToken *cancel,
                    const QString &firstPagePdf, const std::function<void()> &firstReady);
};

OfficeSuite &OfficeSuite::Shared()
{
    static OfficeSuite suite;
    return suite;
}

OfficeSuite::OfficeSuite(const QString &program) : d(std::make_unique<Impl>())
{
    d->instance.program = program.isEmpty() ? findOffice() : program;
    if (!QFileInfo(d->instance.program).isExecutable())
        d->instance.program.clear();
}

OfficeSuite::~OfficeSuite()
{
    d->aheadCancel->cancel();
    if (d->ahead.joinable())
        d->ahead.join();
    d->instance.stop();
}

bool OfficeSuite::startAhead()
{
    if (d->instance.program.isEmpty() || d->aheadRunning)
        return false;
    if (d->ahead.joinable())
        d->ahead.join(); // an earlier start ahead, done
    {
        // The turn is taken here, so that a running or starting instance is left alone.
        std::lock_guard lock(d->turnMutex);
        if (d->busy)
            return false;
        d->busy = true;
    }
    if (d->instance.running()) {
        d->releaseTurn();
        return false;
    }
    d->aheadRunning = true;
    Impl *impl = d.get();
    d->ahead = std::thread([impl] {
        impl->instance.stop();
        impl->instance.niceness = 10;
        Failure f = impl->instance.start(impl->aheadCancel.get());
        impl->instance.niceness = 0;
        // A first document loads the office's import and export filters; ours, made in the
        // profile, so that the user's first one finds them loaded.
        if (!f.failed()) {
            QJsonObject answer;
            f = impl->instance.exchange(QJsonObject{{QLatin1String("op"), QLatin1String("warm")}}, kConvertLimit,
                                        impl->aheadCancel.get(), answer);
        }
        if (f.failed() && f.kind != Kind::Cancelled)
            qCInfo(lcOffice) << "office instance not ready ahead:" << f.text(false);
        impl->aheadRunning = false;
        impl->releaseTurn();
    });
    return true;
}

bool OfficeSuite::startingAhead() const
{
    return d->aheadRunning;
}

bool OfficeSuite::isInstalled() const
{
    return !d->instance.program.isEmpty();
}

QString OfficeSuite::versionText() const
{
    std::call_once(d->versionOnce, [this] {
        if (d->instance.program.isEmpty())
            return;
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(d->instance.program, {QStringLiteral("--version")});
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return;
        }
        // "LibreOffice 7.4.7.2 40(Build:2)": the product and its version.
        const QStringList words =
            QString::fromUtf8(process.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
        if (words.size() >= 2)
            d->version = words[0] + QLatin1Char(' ') + words[1];
    });
    return d->version;
}

int OfficeSuite::majorVersion() const
{
    const QString text = versionText();
    return text.section(QLatin1Char(' '), 1, 1).section(QLatin1Char('.'), 0, 0).toInt();
}

OfficeSuite::Failure OfficeSuite::convertToPdf(const QString &source, const QString &targetPdf,
                                               const CancelToken *cancel)
{
    return d->convert(source, targetPdf, {}, cancel, {}, {});
}

OfficeSuite::Failure OfficeSuite::convertToPdf(const QString &source, const QString &targetPdf,
                                               const CancelToken *cancel, const QString &firstPagePdf,
                                               const std::function<void()> &firstReady)
{
    return d->convert(source, targetPdf, {}, cancel, firstPagePdf, firstReady);
}

OfficeSuite::Failure OfficeSuite::convert(const QString &source, const QString &target, const QString &filter,
                                          const CancelToken *cancel)
{
    return d->convert(source, target, filter, cancel, {}, {});
}

namespace {

QString partialName(const QString &target)
{
    const QFileInfo out(target);
    return out.dir().filePath(QStringLiteral(".%1.%2.part")
                                  .arg(out.fileName())
                                  .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
}

} // namespace

OfficeSuite::Failure OfficeSuite::Impl::convert(const QString &source, const QString &target, const QString &filter,
                                                const CancelToken *cancel, const QString &firstPagePdf,
                                                const std::function<void()> &firstReady)
{
    if (cancel && cancel->isCancelled())
        return fail(Kind::Cancelled);
    if (instance.program.isEmpty())
        return fail(Kind::NotInstalled);
    if (!QFileInfo(source).isFile())
        return fail(Kind::SourceMissing, source);

    // Waiting for another caller's conversion (or the start ahead); the token still ends the wait.
    if (!takeTurn(cancel))
        return fail(Kind::Cancelled);
    struct Release {
        Impl &d;
        ~Release() { d.releaseTurn(); }
    } release{*this};

    // Written beside the target under another name, renamed when complete.
    const QString partial = partialName(target);
    const QString firstPartial = firstPagePdf.isEmpty() ? QString() : partialName(firstPagePdf);
    const auto progress = [&](const QJsonObject &) {
        if (::rename(QFile::encodeName(firstPartial).constData(), QFile::encodeName(firstPagePdf).constData()) != 0) {
            QFile::remove(firstPartial);
            return;
        }
        if (firstReady)
            firstReady();
    };
    Failure result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool fresh = false;
        if (!instance.running()) {
            instance.stop();
            result = instance.start(cancel);
            if (result.failed())
                return result;
            fresh = true;
        }
        result = request(source, partial, filter, cancel, firstPartial, progress);
        // An instance that ended while idle is found out only by the next request: start it once more.
        if (result.kind != Kind::Stopped || fresh)
            break;
        qCInfo(lcOffice) << "office instance ended; starting a new one";
    }
    if (!result.failed() &&
        ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0)
        result = fail(Kind::ExportFailed, errnoText(errno));
    if (result.failed())
        QFile::remove(partial);
    if (!firstPartial.isEmpty())
        QFile::remove(firstPartial);
    return result;
}

qint64 OfficeSuite::processId() const
{
    return d->instance.officePid;
}

// The edited document's instance runs as long as the session; every call waits its turn.
struct OfficeEditSession::Impl {
    std::mutex turn;
    OfficeInstance instance;
    bool opened = false;
    bool closed = false;
    QString openError;

    Failure call(const QJsonObject &request, QJsonObject *answer = nullptr,
                 Clock::duration limit = std::chrono::seconds(60))
    {
        if (!opened)
            return fail(Kind::DocumentClosed);
        if (closed || !instance.running()) {
            // The user ended the office program, and the document with it.
            instance.stop();
            closed = true;
            return fail(Kind::DocumentClosed);
        }
        QJsonObject ignored;
        Failure f = instance.exchange(request, limit, nullptr, answer ? *answer : ignored);
        if (f.kind == Kind::Stopped || f.kind == Kind::DocumentClosed)
            closed = true;
        return f;
    }
};

OfficeEditSession::OfficeEditSession(const Options &options) : d(std::make_unique<Impl>())
{
    d->instance.program = options.program.isEmpty() ? findOffice() : options.program;
    if (!QFileInfo(d->instance.program).isExecutable())
        d->instance.program.clear();
    d->instance.headless = !options.visible;
}

OfficeEditSession::~OfficeEditSession()
{
    // The helper closes the document unsaved when its input ends; the instance goes with it.
    std::lock_guard lock(d->turn);
    d->instance.stop();
}

bool OfficeEditSession::isInstalled() const
{
    return !d->instance.program.isEmpty();
}

bool OfficeEditSession::canShowWindows(const QString &program)
{
    // A build of the office program without its user interface has no window-system plug-in
    // beside it; it runs, but nothing it opens can be seen.
    const QDir folder = QFileInfo(QFileInfo(program).canonicalFilePath()).dir();
    return !folder.entryList({QStringLiteral("libvclplug_*")}, QDir::Files).isEmpty();
}

OfficeSuite::Failure OfficeEditSession::open(const QString &path, const QString &title, const CancelToken *cancel)
{
    std::lock_guard lock(d->turn);
    if (d->opened)
        return fail(Kind::LoadFailed, QStringLiteral("open"));
    if (d->instance.program.isEmpty())
        return fail(Kind::NotInstalled);
    if (!d->instance.headless) {
        if (!canShowWindows(d->instance.program))
            return fail(Kind::NoWindows);
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return fail(Kind::NoWindows);
    }
    if (!QFileInfo(path).isFile())
        return fail(Kind::SourceMissing, path);
    Failure f = d->instance.start(cancel);
    if (f.failed())
        return f;
    QJsonObject answer;
    f = d->instance.exchange(QJsonObject{{QLatin1String("op"), QLatin1String("open")},
                                         {QLatin1String("path"), QFileInfo(path).absoluteFilePath()},
                                         {QLatin1String("title"), title},
                                         {QLatin1String("hidden"), d->instance.headless}},
                             kConvertLimit, cancel, answer);
    if (f.failed()) {
        d->instance.stop();
        return f;
    }
    d->opened = true;
    return {};
}

OfficeSuite::Failure OfficeEditSession::state(State &out)
{
    std::lock_guard lock(d->turn);
    out = {};
    QJsonObject answer;
    const Failure f = d->call(QJsonObject{{QLatin1String("op"), QLatin1String("state")}}, &answer);
    // The office program ended (the user quit it): the document is closed.
    if (f.kind == Kind::DocumentClosed || f.kind == Kind::Stopped)
        return {};
    if (f.failed())
        return f;
    out.open = answer.value(QLatin1String("open")).toBool();
    out.modified = answer.value(QLatin1String("modified")).toBool();
    if (!out.open)
        d->closed = true;
    return {};
}

OfficeSuite::Failure OfficeEditSession::store()
{
    std::lock_guard lock(d->turn);
    // A large document may take its time to be written.
    return d->call(QJsonObject{{QLatin1String("op"), QLatin1String("store")}}, nullptr, kConvertLimit);
}

OfficeSuite::Failure OfficeEditSession::close()
{
    std::lock_guard lock(d->turn);
    Failure f;
    if (d->opened && !d->closed)
        f = d->call(QJsonObject{{QLatin1String("op"), QLatin1String("close")}});
    d->closed = true;
    d->instance.stop();
    return f.kind == Kind::DocumentClosed ? Failure{} : f;
}

OfficeSuite::Failure OfficeEditSession::dispatch(Command command)
{
    static const char *const names[] = {"print", "printDefault", "preview", "closePreview", "find"};
    std::lock_guard lock(d->turn);
    return d->call(QJsonObject{{QLatin1String("op"), QLatin1String("dispatch")},
                               {QLatin1String("command"), QLatin1String(names[int(command)])}});
}

bool OfficeEditSession::isOpen() const
{
    std::lock_guard lock(d->turn);
    return d->opened && !d->closed;
}

QString OfficeEditSession::pipeName() const
{
    std::lock_guard lock(d->turn);
    return d->instance.pipe;
}

qint64 OfficeEditSession::processId() const
{
    return d->instance.officePid;
}

} // namespace ov
