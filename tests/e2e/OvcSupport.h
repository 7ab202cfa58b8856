#pragma once
// Runs the ovc program for whole-program tests, in a home folder of its own.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ov::test {

struct OvcResult {
    int exitCode = -1;
    QString out;
    QString err;
};

class OvcRunner {
public:
    OvcRunner();
    OvcResult run(const QStringList &args, const QByteArray &input = {}, int timeoutMs = 60000) const;
    QString home() const { return m_home.path(); }
    QString configFile() const;
    QProcessEnvironment &environment() { return m_env; }

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
};

} // namespace ov::test
