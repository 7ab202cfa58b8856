/*
 * Splits a command line into positional words, flags and option values in one pass over the
 * arguments. Parsing stops at the first error, which is kept in m_error, so later arguments are
 * never looked at. A lone "--" sends every word after it to the positionals unread.
 */
#include "cli/Args.h"

namespace ov::cli {

Args::Args(const QStringList &args, const QSet<QString> &valueOptions, const QSet<QString> &flags)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--")) {
            m_positionals += args.mid(i + 1);
            break;
        }
        // Single-dash words such as "-v" are kept as positionals, not options.
        if (!a.startsWith(QLatin1String("--")) || a.size() == 2) {
            m_positionals.append(a);
            continue;
        }
        QString name = a.mid(2);
        QString value;
        const qsizetype eq = name.indexOf(QLatin1Char('='));
        const bool inlineValue = eq >= 0;
        // "--server=HOST" gives name "server" and value "HOST"; "--server=" gives an empty inline
        // value, which still counts as given.
        if (inlineValue) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        }
        if (valueOptions.contains(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    m_error = QStringLiteral("option --%1 needs a value").arg(name);
                    return;
                }
                value = args[++i];
            }
            m_values.insert(name, value);
        } else if (flags.contains(name) && !inlineValue) {
            m_flags.insert(name);
        } else {
            m_error = QStringLiteral("unknown option --%1").arg(name);
            return;
        }
    }
}

} // namespace ov::cli
