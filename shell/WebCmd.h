#pragma once
// A pending web command and the command file through which it travels between processes.
#include <QString>
#include <cstdint>

namespace ov {

struct TWebCmd {
    std::uint8_t Code = 0; // 0 = none
    QString Cmd;           // the command's parameters, a tagged text
};

// ConfigPath + "WebCmd.txt".
QString WebCmdFileName(const QString &configFolder);
// "[Code]" + (Code AND 0x7F) + "[/Code][Cmd]" + Cmd + "[/Cmd]" in the system code page, no mark,
// replacing any previous file. False when it could not be written.
bool WriteWebCmdFile(const QString &configFolder, const TWebCmd &cmd);

} // namespace ov
