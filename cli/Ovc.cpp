/*
 * Dispatches the "ovc" command line. RunOvc answers the overall help and --version, routes "help
 * COMMAND" and "COMMAND --help" to the help of one command, and otherwise picks a handler by the
 * first word. Handlers are either the local cmd* functions or the Run* functions of the other
 * command files. The help text is built from the kCommands table, formatted into two columns, with
 * kHelpTail after it. Most local commands follow one order: parse the arguments, check usage,
 * check LoggedIn, then make server calls, most of them inside guarded.
 */
#include "cli/Ovc.h"

#include "cli/Args.h"
#include "cli/BatchCommands.h"
#include "cli/CliCommon.h"
#include "cli/EditCommands.h"
#include "cli/FileCommands.h"
#include "cli/MailCommands.h"
#include "cli/OpenCommands.h"
#include "cli/ScanCommands.h"
#include "cli/Terminal.h"
#include "cli/TransferCommands.h"
#include "foundation/ClientConfig.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "foundation/Texts.h"
#include "platform/SecretStore.h"
#include "protocol/OrgStructure.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/ShowFiles.h"
#include "protocol/ShowFolder.h"
#include "protocol/WebFolders.h"
#include "shell/HandOver.h"
#include "shell/LoginService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include <functional>

namespace ov::cli {

namespace {

// One help entry. findHelp matches names, overallHelp shows synopsis and text in two columns, and
// commandHelp shows them as a usage block.
struct CommandHelp {
    const char *names;    // the command, or several that share the entry, separated by blanks
    const char *synopsis; // after "ovc "
    const char *text;     // lines of at most 70 characters
};

// The table order is the order of the overall help, and %PORT% in a text becomes the default
// server port. Any command listed here gets "--help" handling in RunOvc; the short entries for
// batch, mailtest and scan only point to their own fuller help.
const CommandHelp kCommands[] = {
    {"login", "login --server HOST[:PORT] [--tls] --user NAME [--password-stdin] [--save]",
     "log in and keep the identity for later commands; PORT is %PORT% when\n"
     "not given; the password is asked on the terminal or read from standard\n"
     "input; --save keeps the login (password in the system keychain) for\n"
     "the next start"},
    {"logout", "logout",
     "end the session on the server and forget the identity and the saved\n"
     "login (automatic login off, the saved password removed from the\n"
     "keychain); when the server cannot end the session the identity is\n"
     "forgotten all the same and the exit code is 1 (5 when the server\n"
     "cannot be reached) with the reason; a server without the logout\n"
     "request is named in a note (exit code 0): its session ends when it\n"
     "times out"},
    {"status", "status", "server, user and whether the server answers"},
    {"org", "org [--json]", "the organisation: \"group ID PATH\" and \"member ID PATH EMAIL\" lines"},
    {"folders", "folders OWNER [FOLDER] | folders PATH",
     "the folders below FOLDER (default: the owner's top level):\n"
     "\"ID PATH HASCHILDREN\" lines"},
    {"ls", "ls OWNER FOLDER [--json] | ls PATH [--json]",
     "the files of a folder: \"ID SIZE MODIFIED PATH\" lines, PATH relative\n"
     "to the folder"},
    {"lock unlock", "lock FILE | unlock FILE",
     "check a file out / cancel the check-out; a refusal names who holds\n"
     "the file when the server tells"},
    {"path", "path KEY [--folder]", "the server path of a file (or folder): OWNER/FOLDER/.../NAME"},
    {"batch", "batch COMMAND ...",
     "stored transfer tasks: add, list, show, files, run, pause, restart,\n"
     "delete, exclude ('ovc batch help')"},
    {"mkdir", "mkdir OWNER PARENT NAME | mkdir PATH NAME", "create a folder; prints the new folder's id"},
    {"upload", "upload OWNER FOLDER|PATH LOCAL... [--subfolder NAME] [--yes] [--dry-run] [--json]",
     "upload files and folders into a folder: \"uploaded KEY PATH\" lines.\n"
     "A folder sends every file below it: the folder and its sub-folders\n"
     "become sub-folders of FOLDER (created as needed). --subfolder\n"
     "puts everything below the sub-folder NAME. A file that the\n"
     "client or the server refuses (too large, a type not allowed, the\n"
     "same file already there) ends the upload unless --yes is given,\n"
     "which goes on with the next file. --dry-run sends nothing: it lists\n"
     "\"would-upload SIZE LOCAL SUBFOLDER\" (\"would-refuse\" for a file the\n"
     "client refuses). Folders without files: nothing to do (exit 3)"},
    {"rm", "rm OWNER KEY... | rm PATH...", "delete files: \"deleted KEY\" lines"},
    {"rmdir", "rmdir OWNER FOLDER | rmdir PATH", "delete a folder with what it holds: \"deleted FOLDER\""},
    {"rename", "rename OWNER FOLDER NAME | rename PATH NAME", "rename a folder: \"renamed FOLDER NAME\""},
    {"summary", "summary FILE [--set TEXT] [--json]",
     "print the summary of a file, or replace it with TEXT: \"updated KEY\""},
    {"download", "download FILE LOCALPATH [--json] [--on-conflict ask|replace|keep-both|skip] [--if-newer] [--parents]",
     "download a file: \"downloaded KEY PATH\"; a LOCALPATH that is a folder\n"
     "(or ends in '/') receives the file under its name on the server.\n"
     "The data goes to PATH.ovpart (PATH.ovpart.src names the file it\n"
     "holds) and takes the name when complete; the same command continues\n"
     "a stopped download of the same file. An existing file with the\n"
     "server's size and time is left as it is (\"skipped KEY PATH\", exit 0);\n"
     "another existing file is a conflict (see --on-conflict below); a\n"
     "partial file of another download is started over only with\n"
     "--on-conflict replace (--replace is the same). --if-newer replaces an\n"
     "older local file and skips a newer one (\"skipped KEY PATH\", exit 0).\n"
     "A missing folder is an error unless --parents is given, which\n"
     "creates it.\n"
     "--on-conflict: a local file in the way is asked about on a terminal\n"
     "(replace, keep both, skip; a capital letter answers for the rest of\n"
     "the run), replaced, kept with the server's file written beside it as\n"
     "\"NAME (2).EXT\" (keep-both), or kept (skip: \"kept KEY PATH\"). Without\n"
     "the option and without a terminal it is kept and the exit code is 6.\n"
     "The same option works for checkout, getnew and edit"},
    {"checkin", "checkin FILE LOCALPATH | checkin FILE... | checkin --all [--dry-run] [--json]",
     "upload LOCALPATH as a new version of FILE (two arguments, the second\n"
     "not a number, are always FILE LOCALPATH); with files only (or\n"
     "--all: every file checked out here), check in the working copies\n"
     "that the check-outs recorded: \"checked-in KEY PATH\", \"pending-audit\n"
     "KEY PATH\" (stored, waiting for its audit), \"released KEY PATH\"\n"
     "(unchanged or older than the server's: the check-out is given up).\n"
     "--all --dry-run sends nothing: \"would-checkin KEY PATH\" for each\n"
     "working copy it would send (the server may still find it unchanged),\n"
     "\"would-fail KEY PATH\" for one it could not; none: exit 3"},
    {"checkout", "checkout FILE... [--dir DIR] [--keep-local] [--on-conflict ask|replace|keep-both|skip]",
     "check files out into DIR (default: the folder bound to the first\n"
     "file's server folder, else the default check-out folder when one was\n"
     "saved, else the work root and the server path) and record\n"
     "their working copies: \"checked-out KEY PATH\". A local copy more than\n"
     "5 seconds newer than the server's, or more than 5 seconds older (not the\n"
     "copy a check-out fetched: it may hold changes), is a conflict: asked on\n"
     "a terminal, else kept (exit 6); --on-conflict replace (or\n"
     "--overwrite-newer) replaces it, keep-both checks out beside it as\n"
     "\"NAME (2).EXT\", skip keeps it as the working copy; --keep-local keeps\n"
     "every existing local copy"},
    {"undo-checkout", "undo-checkout FILE...",
     "give the check-out of files up and forget their working copies:\n"
     "\"undone KEY\" (the local files stay)"},
    {"compare", "compare OWNER FOLDER|PATH [LOCALDIR] [--json]",
     "compare a server folder with its local folder (default: the bound\n"
     "folder, else the work root and the server path), one line per row:\n"
     "CLASS NAME SERVER-MODIFIED LOCAL-MODIFIED CHECKED-OUT-BY KEY, CLASS\n"
     "one of same, server-only, local-only, server-newer, local-newer;\n"
     "folders end in '/'"},
    {"getnew",
     "getnew OWNER FOLDER|PATH [--dry-run] [--json] [--recursive] [--on-conflict ask|replace|keep-both|skip] [--dir "
     "DIR]",
     "download every file of a server folder (--recursive: and of its\n"
     "sub-folders) that is newer than its local copy or has none:\n"
     "\"got KEY PATH\"; a local copy newer than the server's is a conflict:\n"
     "asked on a terminal, else kept (\"kept KEY PATH\", exit 6);\n"
     "--on-conflict replace (or --overwrite-newer) replaces it, keep-both\n"
     "gets the server's beside it (\"got KEY NAME (2).EXT\"), skip keeps it\n"
     "(exit 0). DIR defaults to\n"
     "the folder bound to FOLDER, else the work root and the server path.\n"
     "--dry-run fetches nothing: \"would-get KEY PATH\" and \"would-keep KEY\n"
     "PATH\" lines. Nothing newer on the server: exit 3"},
    {"edit", "edit FILE [--version N] [--on-conflict ask|replace|keep-both|skip]",
     "check a file out and edit it. An office document (doc, docx, xls,\n"
     "xlsx, xlsm, ppt, pptx, wps, et, dps), when LibreOffice can show it\n"
     "here, opens in LibreOffice as the client edits it: a working copy in\n"
     "the temporary folder; once closed there, what was saved goes up as\n"
     "the new version (\"uploaded KEY PATH\"), an unsaved one gives the\n"
     "check-out up (\"unchanged KEY PATH\"). Other files (and --version)\n"
     "are downloaded into the work folder\n"
     "below its server path, opened in the application the desktop chose\n"
     "for its type, and watched until the application has let them go: then\n"
     "\"uploaded KEY PATH\" (the new version; the working copy goes), or\n"
     "\"unchanged KEY PATH\" (the check-out is given up). A failed upload\n"
     "keeps the working copy and its record, and copies it to the documents\n"
     "folder. Programs, scripts and launchers are refused. Another local\n"
     "file where the working copy goes is a conflict (--on-conflict; skip\n"
     "or no terminal: the edit does not start)"},
    {"open", "open FILE [--version N] [--no-open]",
     "download a file (its version N) into the temporary folder as\n"
     "NAME_dx.EXT and open it in the application the desktop chose for its\n"
     "type: \"opened PATH\". Earlier such copies are deleted first. Programs,\n"
     "scripts and desktop launchers are refused, by name, content and type.\n"
     "--no-open only downloads: \"downloaded PATH\""},
    {"mailtest", "mailtest --host HOST --from ADDRESS --to ADDRESS ...",
     "send a test message through a mail server ('ovc help mailtest' lists\n"
     "its options)"},
    {"scan", "scan OWNER FOLDER [--device NAME] [--pages N] ...", kScanSummary},
    {"open-url", "open-url LINK [--accept-server]",
     "hand an 'OvClient://...' link to the running client, as a second\n"
     "start of ovclient does: what it sets is stored, its web command\n"
     "runs there; without a running client nothing is stored (exit 1);\n"
     "a link that moves the client to another server needs --accept-server"},
    {"complete", "complete PREFIX",
     "the server paths that start with PREFIX, one a line, folders ending\n"
     "in '/' (for shell completion)"},
    {"help", "help [COMMAND]", "this text, or the help of one command (also 'ovc COMMAND --help')"},
};

// Appended unchanged after the command list of the overall help.
const char kHelpTail[] = R"(Transfers show their progress on a terminal; Ctrl+C stops them so that the same command
continues where they stopped.
Fields are separated by tabs. Errors go to standard error. A server that cannot be reached is
reported by every command as "cannot connect to HOST:PORT: REASON". 'ovc --version' prints the
version.

Server paths:
A FILE is a file KEY (number) or a path OWNER/FOLDER/.../NAME; a FOLDER given as OWNER FOLDER
(two numbers) may also be given as one path OWNER/FOLDER/... (OWNER alone: the owner's top
level). OWNER is a group, a member or the user's own space by name, or an owner id (a number).
The names are those the server shows ('ovc org', 'ovc folders', 'ovc ls'), matched exactly;
'/' separates them, and a '/' or '\' inside a name is written '\/' or '\\'. Quote a path
with blanks for the shell: ovc ls 'Demo User/Documents'. An argument that is a number alone is
always an id. A part that names nothing, or several folders or files, is an error that names
it (exit 1).

JSON output:
--json prints one JSON document on one line (ls, org, summary, batch list, batch show,
compare), or one JSON object per line (upload, download, checkin, checkout, getnew, batch
run). Names and texts are UTF-8 as the server gave them; times are local,
"YYYY-MM-DDTHH:MM:SS", or null. The keys are these.
  ls                     an object {"owner", "folder", "files": [{"key", "name", "path",
                         "size", "modified"}]}
  org                    an object {"groups": [{"id", "name", "path", "parent"}], "members":
                         [{"id", "name", "group", "path", "email"}]}
  summary                an object {"key", "summary"}
  compare                an object {"serverPath", "localPath", "rows": [{"class", "name",
                         "folder", "serverModified", "localModified", "checkedOutBy", "key"}]}
  transfers              a line {"action", "key", "path"} per item; "action" is the word the
                         text line starts with ("uploaded", "downloaded", "got", "kept",
                         "checked-in", ...); a refused upload adds "reason"
  dry runs               a line {"action", "key", "path", "reason"} per item ("would-...");
                         uploads add "size" and "folder", batch runs "task", "size" and
                         "modified"
  batch list             an array [{"id", "direction", "kind", "state", "stateText",
                         "everyHours", "source", "target"}]
  batch show             an object {"id", "direction", "kind", "source", "target",
                         "conditions", "state", "stateText", "lastRunStart", "lastRunEnd",
                         "nextRun", "log"}
  batch run              a line {"task", "state", "stateText", "done", "all", "failed"} per
                         task
New keys may be added; the ones listed keep their names and meaning.

Exit codes:
Every command ends with one of these codes.
  0                      success
  1                      failed: the server refused, or a check here refused before anything
                         was sent (not logged in, no such file or path)
  2                      wrong usage: unknown command or option, missing or malformed
                         arguments
  3                      nothing to do: nothing to upload, fetch or check in
  4                      partial failure: some items were done, others failed (each named on
                         standard error)
  5                      the server could not be reached, or the TLS connection to it failed
  6                      a local file was in the way and, with nobody to ask, kept (not
                         written)
  130                    interrupted (Ctrl+C); the same command continues
)";

// Items indented by two, their descriptions from this column on.
constexpr int kDescriptionColumn = 25;

// Replaces %PORT% and then prefixes each line with indent blanks and ends it with '\n'. Example:
// "a\nb" with indent 2 gives "  a\n  b\n".
QString indentedLines(const char *text, int indent)
{
    QString out;
    const QString port = QString::number(TClientConfigX::kDefaultServerPort);
    for (const QString &line : QString::fromUtf8(text).replace(QLatin1String("%PORT%"), port).split(QLatin1Char('\n')))
        out += QString(indent, QLatin1Char(' ')) + line + QLatin1Char('\n');
    return out;
}

// A synopsis shorter than the column is padded to 25 characters, and mid(kDescriptionColumn) drops
// the first line's indent so the description starts on the same line. Example: "  status" (8
// chars) becomes 25 characters followed by "server, user...". A longer synopsis stands alone above
// the fully indented text.
QString overallHelp()
{
    QString out = QStringLiteral("usage: ovc COMMAND [ARGUMENTS]\n\n");
    for (const CommandHelp &c : kCommands) {
        const QString item = QStringLiteral("  ") + QLatin1String(c.synopsis);
        const QString text = indentedLines(c.text, kDescriptionColumn);
        if (item.size() < kDescriptionColumn)
            out += item.leftJustified(kDescriptionColumn, QLatin1Char(' ')) + text.mid(kDescriptionColumn);
        else
            out += item + QLatin1Char('\n') + text;
    }
    return out + QLatin1String(kHelpTail);
}

// names is split on blanks, so "lock" and "unlock" both return the shared entry.
const CommandHelp *findHelp(const QString &command)
{
    for (const CommandHelp &c : kCommands) {
        if (QString::fromLatin1(c.names).split(QLatin1Char(' ')).contains(command))
            return &c;
    }
    return nullptr;
}

// "ovc help COMMAND" and "ovc COMMAND --help".
int commandHelp(const QString &command)
{
    // These three commands print their own fuller help rather than their table entry.
    if (command == QLatin1String("batch"))
        return RunBatch({QStringLiteral("help")});
    if (command == QLatin1String("mailtest"))
        return RunMailTest({QStringLiteral("--help")});
    if (command == QLatin1String("scan"))
        return RunScan({QStringLiteral("--help")});
    const CommandHelp *c = findHelp(command);
    // A word with no table entry is a usage error, with the word passed through TerminalText.
    if (!c)
        return Usage(QStringLiteral("no help for '%1': not a command").arg(TerminalText(command)));
    Out() << "usage: ovc " << c->synopsis << "\n\n" << indentedLines(c->text, 2);
    Out().flush();
    return 0;
}

// Whether the arguments of a command ask for its help (options end at "--").
bool asksForHelp(const QStringList &args)
{
    for (const QString &a : args) {
        if (a == QLatin1String("--"))
            return false;
        if (a == QLatin1String("--help"))
            return true;
    }
    return false;
}

// Base 10 only; v is written even when the conversion fails.
bool parseInt64(const QString &text, std::int64_t &v)
{
    bool ok = false;
    v = text.toLongLong(&ok, 10);
    return ok;
}

// "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT"; without a port the configuration's default.
bool splitServer(const QString &server, QString &host, QString &port)
{
    // Example: "[::1]:8443" gives host "::1" and port "8443". A bare "::1" has more than one ':'
    // and stays whole with the default port. "[::1]x", "host:0", "host:" and "host:+80" fail;
    // "+80" is refused even though toInt accepts it. "host:080" becomes port "80" through
    // QString::number.
    host = server;
    port = QString::number(TClientConfigX::kDefaultServerPort);
    QString portText;
    bool hasPort = false;
    if (server.startsWith(QLatin1Char('['))) {
        const qsizetype close = server.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = server.mid(1, close - 1);
        const QString rest = server.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        hasPort = !rest.isEmpty();
        portText = rest.mid(1);
    } else if (server.count(QLatin1Char(':')) == 1) {
        host = server.section(QLatin1Char(':'), 0, 0);
        portText = server.section(QLatin1Char(':'), 1);
        hasPort = true;
    }
    if (host.isEmpty())
        return false;
    if (!hasPort)
        return true;
    bool ok = false;
    const int number = portText.toInt(&ok, 10);
    if (!ok || number < 1 || number > 65535 || portText.startsWith(QLatin1Char('+')))
        return false;
    port = QString::number(number);
    return true;
}

// Runs a server operation that raises network errors, turning them into exit code 1.
int guarded(const std::function<int()> &body)
{
    // Only NetworkError and OvError are caught. NetworkError is tested first so that it gets
    // FailNetwork; anything else thrown passes through.
    try {
        return body();
    } catch (const NetworkError &e) {
        return FailNetwork(e.text());
    } catch (const OvError &e) {
        return Fail(e.text());
    }
}

// Logs in through LoginService with the host, port, TLS flag and user from the options, and a
// password read from standard input or the terminal.
int cmdLogin(const QStringList &argv)
{
    const Args a(argv, {QStringLiteral("server"), QStringLiteral("user")},
                 {QStringLiteral("tls"), QStringLiteral("password-stdin"), QStringLiteral("save")});
    if (!a.ok())
        return Usage(a.error());
    if (!a.positionals().isEmpty() || !a.has(QStringLiteral("server")) || !a.has(QStringLiteral("user")))
        return Usage(QStringLiteral("login needs --server HOST[:PORT] and --user NAME"));

    LoginInput in;
    const QString server = a.value(QStringLiteral("server")).trimmed();
    QString port;
    // The port comes back as text, already range-checked, and goes into LoginInput unchanged.
    if (!splitServer(server, in.host, port))
        return Usage(QStringLiteral("--server needs HOST or HOST:PORT with a port from 1 to 65535, not '%1'")
                         .arg(TerminalText(server)));
    in.port = port;
    in.ssl = a.has(QStringLiteral("tls"));
    in.name = a.value(QStringLiteral("user"));
    if (a.has(QStringLiteral("password-stdin"))) {
        if (!ReadLineFromStdin(in.password))
            return Fail(QStringLiteral("no password on standard input"));
    } else if (!ReadPasswordFromTerminal(QStringLiteral("Password for %1: ").arg(in.name), in.password)) {
        return Fail(QStringLiteral("no terminal to ask for the password: use --password-stdin"));
    }

    TClientConfigX &config = ClientConfig();
    // Set before login, so that the service already knows whether to keep the login.
    config.SetSaveLoginInfo(a.has(QStringLiteral("save")));
    const auto store = CreateSystemSecretStore();
    LoginService service(config, store.get());
    const LoginOutcome r = service.login(in);
    // A failed handshake reached the host but is a connection failure all the same.
    if (!r.ok && r.error.contains(QLatin1String("TLS connection to ")))
        return FailNetwork(r.error);
    if (!r.ok)
        return Fail(r.error);
    Out() << "logged in\t" << TerminalText(r.userName) << '\t' << r.userId << Qt::endl;
    // The login itself worked, so the note about the unsaved password goes to standard error and
    // the exit stays 0.
    if (r.passwordNotSaved)
        Err() << "ovc: " << TerminalLines(r.note) << Qt::endl;
    return 0;
}

// Ends the server session, then forgets the identity and the saved login even when the server part
// failed.
int cmdLogout(const QStringList &argv)
{
    if (!argv.isEmpty())
        return Usage(QStringLiteral("logout takes no arguments"));
    const auto store = CreateSystemSecretStore();
    TClientConfigX &config = ClientConfig();
    // The session ends on the server first (that needs it); the identity here goes either way.
    const SessionEnd end = EndServerSession(config);
    // Only a Failed end yields a reason to report; NotOffered gives a note below but still exits
    // 0.
    const QString notEnded = end.kind == SessionEnd::Failed ? end.text : QString();
    // Logging out here ends the saved login too: no automatic login, no saved password.
    if (!LoginService(config, store.get()).logout(LoginService::ForgetSavedLogin))
        return Fail(notEnded.isEmpty() ? LoginService::SaveFailedText(config)
                                       : LoginService::SaveFailedText(config) + QLatin1Char('\n') + notEnded);
    Out() << "logged out" << Qt::endl;
    if (end.kind == SessionEnd::NotOffered)
        Err() << "ovc: " << TerminalLines(end.text) << Qt::endl;
    if (notEnded.isEmpty())
        return 0;
    // Said as it is, also for an unreachable server: what failed is the end of the session.
    Err() << "ovc: " << TerminalLines(notEnded) << Qt::endl;
    // The exit code depends on whether UnreachableText() holds a text: Connection when it does,
    // Failed when it is empty.
    return UnreachableText().isEmpty() ? exitcode::Failed : exitcode::Connection;
}

// Prints the configured server, TLS and user, then asks the server for its status with a 10 s
// timeout.
int cmdStatus(const QStringList &argv)
{
    if (!argv.isEmpty())
        return Usage(QStringLiteral("status takes no arguments"));
    TClientConfigX &c = ClientConfig();
    // With no server configured it prints dashes and exits 0 without any network call.
    if (c.ServerHost().isEmpty()) {
        Out() << "server\t-" << Qt::endl << "user\t-" << Qt::endl;
        return 0;
    }
    Out() << "server\t" << TerminalText(c.ServerHost()) << ':' << c.ServerPort() << Qt::endl;
    Out() << "tls\t" << (c.IsSSL() ? "yes" : "no") << Qt::endl;
    if (LoggedIn())
        Out() << "user\t" << TerminalText(c.UserName()) << '\t' << c.UserId() << Qt::endl;
    else
        Out() << "user\t-" << Qt::endl;
    auto client = TRobotTcpClient::FromConfig(10000);
    const std::uint8_t status = client->GetServerStatus();
    // The server counts as unreachable only when the status is rc::ConnectionFailed and an error
    // text exists; any other status, refusals included, prints "yes".
    if (status == rc::ConnectionFailed && !client->GetLastError().isEmpty()) {
        Out() << "reachable\tno" << Qt::endl;
        return FailNetwork(client->GetLastError());
    }
    Out() << "reachable\tyes" << Qt::endl;
    return 0;
}

// Depth-first, each group's path built from its parents. Example: root "Corp" with child "Sales"
// prints "Corp", then "Corp/Sales".
void printGroup(const THS_Org &g, const QString &parentPath)
{
    const QString path = parentPath.isEmpty() ? g.Name : parentPath + QLatin1Char('/') + g.Name;
    Out() << "group\t" << g.Id << '\t' << TerminalText(path) << Qt::endl;
    for (const auto &child : g.Childs)
        printGroup(*child, path);
}

// A separate pass after printGroup, so all group lines come before any member line. Each member's
// path is its group path plus its name, and its e-mail comes from GetUsrInfo.
void printMembers(const TOrgStructure &org, const THS_Org &g, const QString &parentPath)
{
    const QString path = parentPath.isEmpty() ? g.Name : parentPath + QLatin1Char('/') + g.Name;
    for (const auto &m : g.Members)
        Out() << "member\t" << m->Id << '\t' << TerminalText(path + QLatin1Char('/') + m->Name) << '\t'
              << TerminalText(org.GetUsrInfo(m->Id).Email) << Qt::endl;
    for (const auto &child : g.Childs)
        printMembers(org, *child, path);
}

// The groups and the memberships of the organisation as JSON arrays; a group's path names the
// groups above it too.
void jsonOrg(const TOrgStructure &org, const THS_Org &g, const QString &parentPath, QJsonArray &groups,
             QJsonArray &members)
{
    const QString path = parentPath.isEmpty() ? g.Name : parentPath + QLatin1Char('/') + g.Name;
    // The root has no Father, so its "parent" is JSON null; every other group names its parent's
    // id.
    groups.append(QJsonObject{{QStringLiteral("id"), g.Id},
                              {QStringLiteral("name"), g.Name},
                              {QStringLiteral("path"), path},
                              {QStringLiteral("parent"), g.Father ? QJsonValue(g.Father->Id) : QJsonValue()}});
    for (const auto &m : g.Members)
        members.append(QJsonObject{{QStringLiteral("id"), m->Id},
                                   {QStringLiteral("name"), m->Name},
                                   {QStringLiteral("group"), g.Id},
                                   {QStringLiteral("path"), path + QLatin1Char('/') + m->Name},
                                   {QStringLiteral("email"), org.GetUsrInfo(m->Id).Email}});
    for (const auto &child : g.Childs)
        jsonOrg(org, *child, path, groups, members);
}

// Fetches the organisation text, parses it into TOrgStructure, and prints it from the root either
// as one JSON object or as text lines.
int cmdOrg(const QStringList &argv)
{
    const Args a(argv, {}, {QStringLiteral("json")});
    if (!a.ok())
        return Usage(a.error());
    if (!a.positionals().isEmpty())
        return Usage(QStringLiteral("org takes no arguments"));
    if (!LoggedIn())
        return NeedLogin();
    return guarded([&] {
        auto client = TRobotTcpClient::FromConfig();
        QString text;
        // On failure the text the server sent back is the reason; it falls back to the client's
        // last error when that text is empty.
        if (client->GetOrgStructure(text) != answer::Success)
            return Fail(text.isEmpty() ? client->GetLastError() : text);
        TOrgStructure org;
        org.ParseOrgStructure(text);
        if (a.has(QStringLiteral("json"))) {
            QJsonArray groups, members;
            jsonOrg(org, org.RootOrg(), {}, groups, members);
            PrintJson(QJsonObject{{QStringLiteral("groups"), groups}, {QStringLiteral("members"), members}});
            return 0;
        }
        printGroup(org.RootOrg(), {});
        printMembers(org, org.RootOrg(), {});
        return 0;
    });
}

// hasChildren is 1 when children were returned, or when the image index is kParentFolderImage,
// even with an empty children list.
void printFolders(const QList<FolderTreeNode> &nodes, const QString &parentPath)
{
    for (const FolderTreeNode &n : nodes) {
        const QString path = parentPath.isEmpty() ? n.text : parentPath + QLatin1Char('/') + n.text;
        const bool hasChildren = !n.children.isEmpty() || n.imageIndex == TShowFolder::kParentFolderImage;
        Out() << n.data << '\t' << TerminalText(path) << '\t' << (hasChildren ? 1 : 0) << Qt::endl;
        printFolders(n.children, path);
    }
}

// Every argument must belong to the folder reference: extra arguments, or none, are usage errors.
int cmdFolders(const QStringList &argv)
{
    const qsizetype n = FolderArgCount(argv, true);
    if (n == 0 || n != argv.size())
        return Usage(QStringLiteral("folders needs OWNER and an optional FOLDER (numbers), or a PATH"));
    if (!LoggedIn())
        return NeedLogin();
    ServerFolder place;
    if (const int rc = ResolveFolder(argv, n, place))
        return rc;
    TShowFolder show;
    // A folder of 0 or less is passed as nullopt, which asks for the owner's top level.
    const SubFoldersResult r =
        show.GetSubFolders(place.folder > 0 ? std::optional<std::int64_t>(place.folder) : std::nullopt, place.owner);
    if (r.failed())
        return Fail(r.errorText);
    printFolders(r.nodes, {});
    return 0;
}

// Resolves the folder, loads its file list, and prints one line per file or a single JSON object
// with owner, folder and files.
int cmdLs(const QStringList &argv)
{
    const Args a(argv, {}, {QStringLiteral("json")});
    if (!a.ok())
        return Usage(a.error());
    const qsizetype n = FolderArgCount(a.positionals());
    if (n == 0 || n != a.positionals().size())
        return Usage(QStringLiteral("ls needs OWNER and FOLDER (numbers), or a PATH"));
    if (!LoggedIn())
        return NeedLogin();
    return guarded([&] {
        ServerFolder place;
        if (const int rc = ResolveFolder(a.positionals(), n, place))
            return rc;
        auto client = TRobotTcpClient::FromConfig();
        QString text;
        // The same text receives the file list on success or the server's reason on failure.
        if (client->LoadFolderFiles(place.owner, text, place.folder) != answer::Success)
            return Fail(text.isEmpty() ? client->GetLastError() : text);
        const QList<FolderFileInfo> files = ParseFolderFiles(text);
        if (a.has(QStringLiteral("json"))) {
            QJsonArray list;
            for (const FolderFileInfo &f : files)
                list.append(QJsonObject{{QStringLiteral("key"), qint64(f.id)},
                                        {QStringLiteral("name"), f.name},
                                        {QStringLiteral("path"), PrintedPath(f.path)},
                                        {QStringLiteral("size"), qint64(f.size)},
                                        {QStringLiteral("modified"), JsonTime(f.modified)}});
            PrintJson(QJsonObject{{QStringLiteral("owner"), place.owner},
                                  {QStringLiteral("folder"), qint64(place.folder)},
                                  {QStringLiteral("files"), list}});
            return 0;
        }
        // Text form: id, size, modified time and printed path, separated by tabs.
        for (const FolderFileInfo &f : files)
            Out() << f.id << '\t' << f.size << '\t' << DateTimeToText(f.modified) << '\t'
                  << TerminalText(PrintedPath(f.path)) << Qt::endl;
        return 0;
    });
}

// The first argument is the refusal reason and the second is the holder.
const BiText kHeldBy{"%1（已被 %2 签出）", "%1 (checked out by %2)"};

// Who holds the lock on a file, when the server tells; empty otherwise.
QString lockHolder(TRobotTcpClient &client, std::int64_t key)
{
    try {
        return GetTagValue(client.GetResourceInfo(key), QStringLiteral("CheckOutUser")).trimmed();
    } catch (const OvError &) {
        return {};
    }
}

// lock selects LockFile or UnLockFile. This function makes its calls without guarded; its own
// failures come from the return codes.
int cmdLock(const QStringList &argv, bool lock)
{
    std::int64_t key = 0;
    if (argv.size() != 1 || argv[0].isEmpty())
        return Usage(QStringLiteral("%1 needs a file KEY (number) or PATH").arg(lock ? "lock" : "unlock"));
    if (!LoggedIn())
        return NeedLogin();
    if (const int rc = ResolveKey(argv[0], key))
        return rc;
    auto client = TRobotTcpClient::FromConfig();
    const int r = lock ? client->LockFile(key) : client->UnLockFile(true, key);
    if (r != rc::Done) {
        // Without an error text the code is shown as "refused (N)". A holder is looked up only for
        // rc::Locked. Example: "refused (3)" with holder NAME becomes "refused (3) (checked out by
        // NAME)" in English.
        QString why = client->GetLastError().isEmpty() ? QStringLiteral("refused (%1)").arg(r) : client->GetLastError();
        const QString holder = r == rc::Locked ? lockHolder(*client, key) : QString();
        if (!holder.isEmpty())
            why = Tr(kHeldBy, ClientConfig().SysLanguage()).arg(why, holder);
        // Only rc::ConnectionFailed is reported as a network failure; every other code is a plain
        // failure.
        return r == rc::ConnectionFailed ? FailNetwork(why) : Fail(why);
    }
    Out() << (lock ? "locked\t" : "unlocked\t") << key << Qt::endl;
    return 0;
}

// Unlike the other file commands, this one takes only a numeric key, not a path.
int cmdPath(const QStringList &argv)
{
    const Args a(argv, {}, {QStringLiteral("folder")});
    std::int64_t key = 0;
    if (!a.ok())
        return Usage(a.error());
    if (a.positionals().size() != 1 || !parseInt64(a.positionals()[0], key))
        return Usage(QStringLiteral("path needs a KEY (number)"));
    if (!LoggedIn())
        return NeedLogin();
    return guarded([&] {
        auto client = TRobotTcpClient::FromConfig();
        const bool isFolder = a.has(QStringLiteral("folder"));
        const QString reply = client->GetServerPath(key, isFolder);
        // A reply without the [PathStr] tag (matched case-insensitively) is taken as the server's
        // error text.
        if (!reply.contains(QLatin1String("[PathStr]"), Qt::CaseInsensitive))
            return Fail(reply.isEmpty() ? client->GetLastError() : reply);
        QString path = PrintedPath(GetTagValue(reply, QStringLiteral("PathStr")));
        // The path reply gives the folder part only, so for a file the name is fetched separately
        // and appended.
        if (!isFolder) {
            QString name;
            if (client->GetFileName(name, key) != answer::Found)
                return Fail(name.isEmpty() ? client->GetLastError() : name);
            path += QLatin1Char('/') + PrintedPath(name);
        }
        Out() << TerminalText(path) << Qt::endl;
        return 0;
    });
}

// Takes a folder reference of n arguments followed by exactly one NAME, and prints the id of the
// new folder.
int cmdMkdir(const QStringList &argv)
{
    const qsizetype n = FolderArgCount(argv, true);
    if (n == 0 || argv.size() != n + 1 || argv[n].trimmed().isEmpty())
        return Usage(QStringLiteral("mkdir needs OWNER and PARENT (numbers) or a PATH, and NAME"));
    if (!LoggedIn())
        return NeedLogin();
    return guarded([&] {
        ServerFolder parent;
        if (const int rc = ResolveFolder(argv, n, parent))
            return rc;
        // The name is trimmed both for the blank check above and for creation.
        const NewFolderAnswer r = CreateServerFolder(ClientConfig(), parent.owner, parent.folder, argv[n].trimmed());
        if (!r.ok())
            return Fail(r.answer.isEmpty() ? QStringLiteral("the server did not create the folder") : r.answer);
        Out() << r.id << Qt::endl;
        return 0;
    });
}

// Server paths for shell completion: the owners, or the entries of the folder before the last
// '/', that start with what follows it. Names that would not survive a shell word are left out.
int cmdComplete(const QStringList &argv)
{
    const Args a(argv, {}, {});
    if (!a.ok() || a.positionals().size() > 1)
        return Usage(QStringLiteral("complete takes one PREFIX"));
    if (!LoggedIn())
        return NeedLogin();
    const QString prefix = a.positionals().value(0);
    // The last '/' that is not written as "\/".
    qsizetype cut = -1;
    // A backslash skips the next character, so an escaped "\/" is never a cut point. Example:
    // "Demo User/Docs/Re" cuts at the second '/', giving head "Demo User/Docs/" and start "Re".
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (prefix[i] == QLatin1Char('\\'))
            ++i;
        else if (prefix[i] == QLatin1Char('/'))
            cut = i;
    }
    const QString head = cut < 0 ? QString() : prefix.left(cut + 1);
    const QString start = cut < 0 ? prefix : prefix.mid(cut + 1);
    QStringList partial;
    QString error;
    // What is typed of the last name, without its escapes.
    const QString wanted = start.isEmpty() ? QString()
                           : SplitServerPath(start + QLatin1Char('x'), partial, error)
                               ? partial.join(QLatin1Char('/')).chopped(1)
                               : start;
    PathResolver resolver;
    ServerFolder where;
    // The head is resolved only when a '/' was typed. With no '/', the second argument of entries
    // is true and the owners are listed instead.
    if (cut >= 0 && !resolver.folder(head, where))
        return Fail(resolver.error());
    QList<ServerEntry> entries;
    if (!resolver.entries(where, cut < 0, entries))
        return Fail(resolver.error());
    for (const ServerEntry &e : entries) {
        // The prefix match is case-sensitive. Names that TerminalText would change are dropped.
        if (!e.name.startsWith(wanted) || TerminalText(e.name) != e.name)
            continue;
        // The head is echoed as typed, the name is quoted by QuotePathName, and folders end in
        // '/'.
        Out() << head << QuotePathName(e.name) << (e.folder ? "/" : "") << '\n';
    }
    Out().flush();
    return 0;
}

int cmdOpenUrl(const QStringList &argv)
{
    const Args a(argv, {}, {QStringLiteral("accept-server")});
    if (!a.ok())
        return Usage(a.error());
    if (a.positionals().size() != 1 ||
        !a.positionals()[0].startsWith(QLatin1String("OvClient://"), Qt::CaseInsensitive))
        return Usage(QStringLiteral("open-url needs one link 'OvClient://...'"));
    // A link that registers the scheme is refused here and pointed to "ovclient -r".
    const ParsedEntry entry = ParseEntryArgument(a.positionals()[0]);
    if (entry.registerScheme)
        return Fail(QStringLiteral("this link registers the client: run 'ovclient -r' instead"));
    // Nothing is stored unless a client is there to take the link.
    const QString running = FindRunningClient();
    // The running client is looked for before anything is stored, so with no client nothing
    // changes.
    if (running.isEmpty())
        return Fail(QStringLiteral("no client is running: start ovclient with the link instead"));
    const bool accept = a.has(QStringLiteral("accept-server"));
    QString refusedMove;
    // The callback runs when the link would switch servers. It records the refusal text and
    // returns whether --accept-server was given.
    const StoredEntry stored = StoreEntry(entry, [&](const EntryServer &current, const EntryServer &next) {
        refusedMove =
            QStringLiteral("the link would move the client from the server %1 to %2; give --accept-server to accept it")
                .arg(EntryServerText(current), EntryServerText(next));
        return accept;
    });
    if (stored.status == StoredEntry::Refused)
        return Fail(refusedMove);
    if (stored.status == StoredEntry::SaveFailed)
        return Fail(stored.error);
    // A link with a command (Code not 0) needs its command file written before the handover.
    if (entry.command.Code != 0 && !stored.commandWritten)
        return Fail(QStringLiteral("the command file could not be written"));
    // The handover happens only after the store succeeded, and a refusal by the client is a
    // failure.
    if (!HandOverTo(running, entry.command))
        return Fail(QStringLiteral("the running client did not take the link"));
    Out() << "handed over" << Qt::endl;
    return 0;
}

} // namespace

// No arguments prints the overall help and exits 2; "--help" or a lone "help" prints it and exits
// 0.
int RunOvc(const QStringList &args)
{
    if (args.isEmpty() || args[0] == QLatin1String("--help") ||
        (args[0] == QLatin1String("help") && args.size() == 1)) {
        Out() << overallHelp();
        Out().flush();
        return args.isEmpty() ? 2 : 0;
    }
    if (args[0] == QLatin1String("--version")) {
        Out() << "ovc " << OV_VERSION << Qt::endl;
        return 0;
    }
    // "help COMMAND" takes exactly one command; more words are a usage error.
    if (args[0] == QLatin1String("help"))
        return args.size() == 2 ? commandHelp(args[1]) : Usage(QStringLiteral("help takes at most one COMMAND"));
    const QString command = args[0];
    const QStringList rest = args.mid(1);
    // The batch commands answer their own "--help" below the first word.
    const bool batch = command == QLatin1String("batch");
    // Help is detected only for commands in kCommands. For batch, only a lone "--help" counts, so
    // "batch run --help" reaches RunBatch.
    if (findHelp(command) && (batch ? rest == QStringList{QStringLiteral("--help")} : asksForHelp(rest)))
        return commandHelp(command);
    if (command == QLatin1String("login"))
        return cmdLogin(rest);
    if (command == QLatin1String("logout"))
        return cmdLogout(rest);
    if (command == QLatin1String("status"))
        return cmdStatus(rest);
    if (command == QLatin1String("org"))
        return cmdOrg(rest);
    if (command == QLatin1String("folders"))
        return cmdFolders(rest);
    if (command == QLatin1String("ls"))
        return cmdLs(rest);
    if (command == QLatin1String("lock") || command == QLatin1String("unlock"))
        return cmdLock(rest, command == QLatin1String("lock"));
    if (command == QLatin1String("path"))
        return cmdPath(rest);
    if (command == QLatin1String("mkdir"))
        return cmdMkdir(rest);
    if (command == QLatin1String("open-url"))
        return cmdOpenUrl(rest);
    if (command == QLatin1String("complete"))
        return cmdComplete(rest);
    if (command == QLatin1String("batch"))
        return RunBatch(rest);
    if (command == QLatin1String("upload"))
        return RunFileUpload(rest);
    if (command == QLatin1String("rm"))
        return RunRm(rest);
    if (command == QLatin1String("rmdir"))
        return RunRmdir(rest);
    if (command == QLatin1String("rename"))
        return RunRename(rest);
    if (command == QLatin1String("summary"))
        return RunSummary(rest);
    if (command == QLatin1String("download"))
        return RunDownload(rest);
    if (command == QLatin1String("checkin"))
        return RunEditCheckin(rest);
    if (command == QLatin1String("checkout"))
        return RunCheckout(rest);
    if (command == QLatin1String("undo-checkout"))
        return RunUndoCheckout(rest);
    if (command == QLatin1String("compare"))
        return RunCompare(rest);
    if (command == QLatin1String("getnew"))
        return RunGetNew(rest);
    if (command == QLatin1String("edit"))
        return RunEdit(rest);
    if (command == QLatin1String("open"))
        return RunOpen(rest);
    if (command == QLatin1String("mailtest"))
        return RunMailTest(rest);
    if (command == QLatin1String("scan"))
        return RunScan(rest);
    // Reached by any first word not matched above.
    return Usage(QStringLiteral("unknown command '%1'").arg(command));
}

} // namespace ov::cli
