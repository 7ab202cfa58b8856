#pragma once
// The first command-line argument: an "OvClient://" address or a bare option list, decoded into
// what it sets in the configuration and the web command it carries.
#include "foundation/Helper.h"
#include "shell/WebCmd.h"

#include <QList>
#include <QString>
#include <optional>

namespace ov {

class TClientConfigX;
struct SchemeRegistration;

struct EntryServer {
    QString host;
    int port = 80;
    bool ssl = false;
};

struct EntryIdentity {
    int userId = 0;
    QString encryptUserId;
    QString userName;
};

// One option that changes the configuration, in the order met.
struct EntrySetting {
    enum Kind { Language, Server, Identity } kind = Language;
    int language = 2;
    EntryServer server;
    EntryIdentity identity;
};

// Something in an "OvClient://" link that could not be read; the rest still counts. (A bare
// option list typed by hand keeps its quiet rules.)
struct EntryProblem {
    enum Kind {
        MissingValue, // an option that takes a value came last
        BadCommand,   // a "-p" value without a command number in 1..511
        NothingFound, // an "OvClient://" link without any option
    } kind = MissingValue;
    QString option;
    QString value;
};

struct ParsedEntry {
    bool registerScheme = false;  // "-r": register, then end; later options were not read
    QList<EntrySetting> settings; // "-l", "-s", "-u" in order; of several "-s" only the last
    TWebCmd command;              // the last valid "-p"
    QList<EntryProblem> problems; // in the order met

    // The server the start stores, if any.
    std::optional<EntryServer> server() const;
};

// Decodes the first argument (options travel inside it, separated by blanks or "%20").
ParsedEntry ParseEntryArgument(const QString &argument);

// The web command of a "-p" value; nullopt when its code is outside 1..511. The code is kept
// whole: one the dispatcher does not know is reported there, never run as another command.
std::optional<TWebCmd> ParseWebCommandOption(const QString &value);

// What the user is told about a link that could not be read completely; empty when nothing was
// wrong.
QString EntryProblemText(const ParsedEntry &entry, THS_Language language);

// Well-formed percent-encoding: no character above 128, and every "%" followed by at least two
// characters is followed by two hexadecimal digits.
bool IsWellFormedPercentEncoding(const QString &text);
// "%XX" is a byte, "%uXXXX" a UTF-16 unit, other characters stand for themselves; the bytes are
// read as UTF-8. "+" stays "+".
QString UrlDecodeCommand(const QString &text);

// The server of the start ("-s", the last one given) when it would move an already configured
// client to another server (host, port or TLS); such a start must be confirmed by the user first.
std::optional<EntryServer> ServerChangeToConfirm(TClientConfigX &config, const ParsedEntry &entry);

// Stores the settings in order, saving after each as the options do. False, and no further
// option stored, when a save fails (config.SaveError() says why, e.g. a value too long to store).
bool ApplyEntrySettings(TClientConfigX &config, const ParsedEntry &entry);

// "host:port" with " (TLS)" when secure: how a server is shown to the user.
QString EntryServerText(const EntryServer &server);

// What "-r" tells the user: what was registered for the links, or why it was not.
QString RegistrationReport(const SchemeRegistration &registration, THS_Language language);

// "-r" does not store a server change that needs the user's yes.
QString ServerChangeNotStoredText(const EntryServer &server, THS_Language language);

} // namespace ov
