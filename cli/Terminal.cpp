/*
 * Reads input for the command line: a line typed without echo through the platform terminal, and
 * one line of standard input.
 */
#include "cli/Terminal.h"

#include "platform/Terminal.h"

#include <iostream>
#include <string>

namespace ov::cli {

bool ReadPasswordFromTerminal(const QString &prompt, QString &password)
{
    return ReadHiddenLine(prompt, password);
}

bool ReadLineFromStdin(QString &line)
{
    std::string s;
    // A last line without a line break still counts; false only at end of input with nothing read.
    if (!std::getline(std::cin, s) && s.empty())
        return false;
    // Strips the '\r' left by CRLF line endings.
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
    line = QString::fromLocal8Bit(s.data(), qsizetype(s.size()));
    return true;
}

} // namespace ov::cli
