/*
 * Provides the POSIX side of the terminal helpers: a terminal check for the standard streams, a
 * line read without echo on /dev/tty, and interrupt handling. On a signal, onSignal only counts it
 * and writes a byte to a pipe; a detached thread running deliver reads the pipe and calls the
 * installed function under g_mutex. WatchInterrupts starts that thread once, stores the function
 * and installs the handler. StopWatchingInterrupts restores the default handlers and then clears
 * the function under the same lock.
 */
#include "platform/Terminal.h"

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace ov {

bool IsTerminal(StdStream stream)
{
    const int fd = stream == StdStream::Input    ? STDIN_FILENO
                   : stream == StdStream::Output ? STDOUT_FILENO
                                                 : STDERR_FILENO;
    return ::isatty(fd) == 1;
}

bool ReadHiddenLine(const QString &prompt, QString &line)
{
    // The controlling terminal is opened directly, so the prompt and the answer bypass redirected
    // standard streams.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const QByteArray p = prompt.toLocal8Bit();
    (void)!::write(fd, p.constData(), size_t(p.size()));
    termios old{};
    const bool haveAttrs = tcgetattr(fd, &old) == 0;
    if (haveAttrs) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also discards input typed before echo went off.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string text;
    char c;
    bool ended = false;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input or a read error ends the line with ended still false.
        if (n != 1)
            break;
        if (c == '\n') {
            ended = true;
            break;
        }
        text.push_back(c);
    }
    if (haveAttrs)
        tcsetattr(fd, TCSAFLUSH, &old);
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    // A line ending in CR LF loses its CR, so "abc\r\n" gives "abc".
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    line = QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
    // An empty line ended by Enter counts as an answer; end of input with nothing typed does not.
    return ended || !text.empty();
}

namespace {

// The handler only counts and writes one byte to a pipe; a thread reads it and makes the call.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_requests{0};
std::atomic<int> g_exitCode{130};
std::mutex g_mutex;
std::function<void()> g_onInterrupt;

void onSignal(int)
{
    // fetch_add returns the earlier count, so the first request goes on to the pipe, and any later
    // one exits at once with the stored code and no cleanup.
    if (g_requests.fetch_add(1) > 0)
        ::_exit(g_exitCode.load());
    // errno is saved and restored because the handler can interrupt code that is about to read it.
    const int saved = errno;
    const char c = 1;
    (void)!::write(g_pipe[1], &c, 1);
    errno = saved;
}

void deliver()
{
    char c;
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            return;
        // Under the lock, so that once StopWatchingInterrupts returns no call is running.
        std::lock_guard lock(g_mutex);
        // A byte that arrives after StopWatchingInterrupts finds no function and is dropped.
        if (g_onInterrupt)
            g_onInterrupt();
    }
}

bool startWatcher()
{
    if (::pipe2(g_pipe, O_CLOEXEC) != 0)
        return false;
    // Lives as long as the process, blocked in read while nothing happens.
    std::thread(deliver).detach();
    return true;
}

} // namespace

void WatchInterrupts(std::function<void()> onInterrupt, int exitCode)
{
    // The function-local static starts the pipe and thread only on the first call, even when
    // several threads call at once.
    static const bool started = startWatcher();
    if (!started)
        return; // Ctrl+C keeps its default: the program ends
    {
        std::lock_guard lock(g_mutex);
        g_onInterrupt = std::move(onInterrupt);
    }
    g_exitCode = exitCode;
    // The request count starts over, so after installing again, the next Ctrl+C is again a first
    // request.
    g_requests = 0;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void StopWatchingInterrupts()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // The lock is taken after the default handlers are back, so this waits for any call already
    // running in deliver to finish.
    std::lock_guard lock(g_mutex);
    g_onInterrupt = nullptr;
}

} // namespace ov
