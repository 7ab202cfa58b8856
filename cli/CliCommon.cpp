#include "cli/CliCommon.h"

#include "foundation/ClientConfig.h"

namespace ov::cli {

QTextStream &Out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &Err()
{
    static QTextStream s(stderr);
    return s;
}

int Fail(const QString &text)
{
    Err() << "ovc: " << text << Qt::endl;
    return 1;
}

int Usage(const QString &text, const QString &help)
{
    Err() << "ovc: " << text << Qt::endl << "Try '" << help << "'." << Qt::endl;
    return 2;
}

bool LoggedIn()
{
    TClientConfigX &c = ClientConfig();
    return c.UserId() > 0 && !c.EncryptUserID().isEmpty() && !c.ServerHost().isEmpty();
}

int NeedLogin()
{
    return Fail(QStringLiteral("not logged in: run 'ovc login' first"));
}

} // namespace ov::cli
