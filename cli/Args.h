#pragma once
// A small parser for "command positional... --flag --option value".
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace ov::cli {

class Args {
public:
    // valueOptions: the options that take a value ("--server HOST").
    Args(const QStringList &args, const QSet<QString> &valueOptions, const QSet<QString> &flags);

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    const QStringList &positionals() const { return m_positionals; }
    bool has(const QString &name) const { return m_flags.contains(name) || m_values.contains(name); }
    QString value(const QString &name, const QString &def = {}) const { return m_values.value(name, def); }

private:
    QStringList m_positionals;
    QSet<QString> m_flags;
    QHash<QString, QString> m_values;
    QString m_error;
};

} // namespace ov::cli
