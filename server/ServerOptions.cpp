/*
 * Turns ovserver's argument list into a ServerOptions and builds its usage text.
 * ParseServerOptions reads the arguments once, left to right. An option takes its value either
 * after "=" in the same argument or from the next argument. Three local helpers fetch a plain
 * value, a bounded number, or one more entry of a repeatable seed list. The first bad argument
 * stops the parse with a message in *error and leaves the options set before it in place. The
 * pairing of certificate and key is checked only after every argument has been read, so their
 * order does not matter.
 */
#include "server/ServerOptions.h"

#include "server/Store.h"

namespace ov {

namespace {

// True only when the whole text parses as an int within min..max inclusive, and out is written
// only then. For "--threads 0", v is 0, below the minimum 1, so the call fails and threads keeps
// its earlier value.
bool toInt(const QString &text, int min, int max, int &out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    out = v;
    return true;
}

} // namespace

bool ParseServerOptions(const QStringList &args, ServerOptions &o, QString *error)
{
    for (int i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool hasValue = false;
        const qsizetype eq = name.indexOf(QLatin1Char('='));
        // Only a long option with at least one character before "=" is split. "--port=9000"
        // becomes name "--port" and value "9000", and "--data=" gives an empty value that still
        // counts as given. "-h=x" and "--=5" stay whole and end up as unknown options.
        if (name.startsWith(QLatin1String("--")) && eq > 2) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasValue = true;
        }
        // Prefers the inline value; otherwise it consumes the following argument by advancing i,
        // so the loop does not read that argument again as an option. The next argument is taken
        // as it is, even when it starts with "--": "--listen --port" sets the listen address to
        // "--port".
        auto next = [&](QString &out) {
            if (hasValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            out = args[++i];
            return true;
        };
        // The message names the option, the accepted range and the text, e.g. "--port: not a
        // number from 0 to 65535: 70000".
        auto nextInt = [&](int min, int max, int &out) {
            QString text;
            if (!next(text))
                return false;
            if (!toInt(text, min, max, out)) {
                *error = QStringLiteral("%1: not a number from %2 to %3: %4").arg(name).arg(min).arg(max).arg(text);
                return false;
            }
            return true;
        };
        // Each occurrence appends, so repeated seed options keep their command-line order within
        // their own list.
        auto nextList = [&](QStringList &list) {
            QString text;
            if (!next(text))
                return false;
            list.append(text);
            return true;
        };
        bool ok = true;
        // Flag options read no value, and an inline one such as "--help=yes" is dropped without
        // complaint. ok stays true for flags; the value helpers set it false only after writing
        // *error.
        if (name == QLatin1String("--help") || name == QLatin1String("-h"))
            o.help = true;
        else if (name == QLatin1String("--port"))
            ok = nextInt(0, 65535, o.port);
        else if (name == QLatin1String("--listen"))
            ok = next(o.listenAddress);
        else if (name == QLatin1String("--data"))
            ok = next(o.dataDir);
        else if (name == QLatin1String("--tls-cert"))
            ok = next(o.tlsCert);
        else if (name == QLatin1String("--tls-key"))
            ok = next(o.tlsKey);
        else if (name == QLatin1String("--threads"))
            ok = nextInt(1, 256, o.threads);
        else if (name == QLatin1String("--timeout"))
            ok = nextInt(100, 3600000, o.timeoutMs);
        else if (name == QLatin1String("--request-timeout"))
            ok = nextInt(100, 3600000, o.requestTimeoutMs);
        else if (name == QLatin1String("--max-pending"))
            ok = nextInt(0, 1000000, o.maxPendingPerAddress);
        else if (name == QLatin1String("--login-delay"))
            ok = nextInt(0, 3600000, o.loginDelayMs);
        else if (name == QLatin1String("--login-delay-max"))
            ok = nextInt(0, 3600000, o.loginDelayMaxMs);
        else if (name == QLatin1String("--session-idle"))
            ok = nextInt(0, 365 * 24 * 3600, o.sessionIdleSeconds);
        else if (name == QLatin1String("--demo-password"))
            ok = next(o.demoPassword);
        else if (name == QLatin1String("--commit-each"))
            o.commitEach = true;
        else if (name == QLatin1String("--no-demo"))
            o.noDemo = true;
        else if (name == QLatin1String("--dump"))
            o.dump = true;
        else if (name == QLatin1String("--set"))
            ok = nextList(o.seeds.settings);
        else if (name == QLatin1String("--add-group"))
            ok = nextList(o.seeds.groups);
        else if (name == QLatin1String("--add-user"))
            ok = nextList(o.seeds.users);
        else if (name == QLatin1String("--disable-user"))
            ok = nextList(o.seeds.disabledUsers);
        else if (name == QLatin1String("--add-folder"))
            ok = nextList(o.seeds.folders);
        else if (name == QLatin1String("--add-file"))
            ok = nextList(o.seeds.files);
        else if (name == QLatin1String("--add-message"))
            ok = nextList(o.seeds.messages);
        else if (name == QLatin1String("--audit-file"))
            ok = nextList(o.seeds.auditFiles);
        else {
            *error = QStringLiteral("unknown option %1 (see --help)").arg(name);
            return false;
        }
        // The failing helper has already filled *error, so the parse just stops here.
        if (!ok)
            return false;
    }
    // Both must be empty or both set; an inline empty value such as "--tls-cert=" counts as not
    // set.
    if (o.tlsCert.isEmpty() != o.tlsKey.isEmpty()) {
        *error = QStringLiteral("--tls-cert and --tls-key go together");
        return false;
    }
    return true;
}

// The only placeholder, %1, receives the setting keys in the order Store::settingKeys returns
// them, joined by ", ".
QString ServerHelpText()
{
    return QStringLiteral(
               "Usage: ovserver [options]\n"
               "The reference server: the framed protocol, the file channel and the web paths on one port.\n"
               "\n"
               "Serving:\n"
               "  --port N               port to listen on (default 8088; 0 = any free port)\n"
               "  --listen ADDR          address to listen on (default 127.0.0.1)\n"
               "  --data DIR             data folder: ovserver.db and blobs/ (default ./ovserver-data)\n"
               "  --tls-cert FILE        PEM certificate; with --tls-key the port also accepts TLS\n"
               "  --tls-key FILE         PEM private key of the certificate\n"
               "  --threads N            worker threads (default 16)\n"
               "  --timeout MS           read and write time-out per connection (default 15000)\n"
               "  --request-timeout MS   a connection must complete its TLS handshake and send its whole\n"
               "                         first request within MS, or it is closed (default 5000)\n"
               "  --max-pending N        connections one address may have open while they still send\n"
               "                         their request; more are closed at once (default 256; 0 = no bound)\n"
               "  --login-delay MS       after 3 failed logins for a name or 10 in all from an address,\n"
               "                         answers to that address wait MS, doubling with every further\n"
               "                         failure (default 500; 0 = off)\n"
               "  --login-delay-max MS   the longest such wait (default 30000)\n"
               "  --session-idle S       a session unused for S seconds ends (default 28800; 0 = never)\n"
               "  --commit-each          store every upload with syncs and commits of its own instead of\n"
               "                         together with the uploads that complete beside it (slower; for\n"
               "                         comparisons)\n"
               "\n"
               "Data:\n"
               "  --demo-password PW     password of the demo user \"demo\" (default demo)\n"
               "  --no-demo              do not seed the demo organisation into an empty data folder\n"
               "  --set KEY=VALUE        store a setting; keys: %1\n"
               "  --add-group PATH       groups along PATH (\"Top/Sub\"), created when missing\n"
               "  --add-user NAME:PASSWORD[:GROUPPATH]\n"
               "                         create a user (or set an existing user's password), optionally\n"
               "                         as a member of the group at GROUPPATH (created when missing)\n"
               "  --disable-user NAME    disable a user\n"
               "  --add-folder OWNER:PATH\n"
               "                         folders along PATH (\"a/b\") for a user (login) or group (name)\n"
               "  --add-file OWNER:FOLDERPATH:LOCALFILE\n"
               "                         store a copy of LOCALFILE in that folder (created when missing)\n"
               "  --add-message NAME:TEXT\n"
               "                         a message for a user\n"
               "  --audit-file KEY|OWNER:FOLDERPATH:NAME\n"
               "                         mark a file for modification audit: its new versions wait as pending\n"
               "  --dump                 print every setting, group, user, folder and file with its id, then exit\n"
               "  --help                 this text\n"
               "\n"
               "Seeding options may repeat; they run in the order set, group, user, disable, folder, file,\n"
               "audit, message.\n"
               "Output: the first line is \"listening on ADDR:PORT\", then \"demo login: ...\" when the demo\n"
               "was seeded, then one line per seeded object (\"group ID PATH\", \"user ID LOGIN\",\n"
               "\"disabled ID LOGIN\", \"folder ID OWNERID PATH\", \"file KEY OWNERID FOLDERID NAME\",\n"
               "\"audit KEY\", \"message USERID\", \"setting KEY=VALUE\"), and last \"ready\" once connections\n"
               "are served. --dump adds \"item KEY EXT SIZE\", \"upload ...\" per upload and \"received BYTES\".\n")
        .arg(Store::settingKeys().join(QStringLiteral(", ")));
}

} // namespace ov
