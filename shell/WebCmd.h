#pragma once
// A pending web command and the command file through which it travels between processes.
#include <QString>

namespace ov {

// The numbers of the web application's commands.
namespace webcmd {
enum Code : int {
    None = 0,
    ClipboardText = 11, // the text goes to the clipboard (hand-overs included)
    ClipboardText2 = 12,
    Preview = 13,
    OpenLocally = 14,
    Edit = 15,
    CheckOutFolder = 16,
    NewerVersions = 17,
    CheckOut = 18,
    UndoCheckOut = 19,
    CheckIn = 20,
    Scan = 21,
    ClipboardUpload = 22,
    MailTest = 23,
    Nothing = 24, // known, and does nothing
    BatchDownload = 25,
    LocalEdit = 26,
    // A link may carry any number below this one; the dispatcher reports those it does not know.
    LinkLimit = 512,
};
} // namespace webcmd

struct TWebCmd {
    int Code = webcmd::None;
    QString Cmd; // the command's parameters, a tagged text
    bool operator==(const TWebCmd &) const = default;
};

// The command a command file's text holds: a code that is not a whole number is None.
TWebCmd ParseWebCmdText(const QString &text);
// Whether a command file with this text is what writing cmd leaves there.
bool WebCmdFileHolds(const QString &fileText, const TWebCmd &cmd);

// ConfigPath + "WebCmd.txt".
QString WebCmdFileName(const QString &configFolder);
// "[Code]" + Code + "[/Code][Cmd]" + Cmd + "[/Cmd]" in the system code page, no mark, replacing
// any previous file. The whole number is written, so that a number the dispatcher does not know
// is reported rather than run as another command. False when it could not be written.
bool WriteWebCmdFile(const QString &configFolder, const TWebCmd &cmd);

} // namespace ov
