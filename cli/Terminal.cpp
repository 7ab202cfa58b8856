#include "cli/Terminal.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace ov::cli {

bool ReadPasswordFromTerminal(const QString &prompt, QString &password)
{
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
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string line;
    char c;
    bool ok = false;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') {
            ok = true;
            break;
        }
        line.push_back(c);
    }
    if (haveAttrs)
        tcsetattr(fd, TCSAFLUSH, &old);
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    password = QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    return ok || !line.empty();
}

bool ReadLineFromStdin(QString &line)
{
    std::string s;
    if (!std::getline(std::cin, s) && s.empty())
        return false;
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
    line = QString::fromLocal8Bit(s.data(), qsizetype(s.size()));
    return true;
}

} // namespace ov::cli
