#include "protocol/WebFolders.h"

#include "foundation/ClientConfig.h"
#include "protocol/AccessToken.h"
#include "protocol/SSLHttp.h"

#include <QRandomGenerator>

namespace ov {

NewFolderAnswer CreateServerFolder(TClientConfigX &config, std::int64_t ownerId, std::int64_t parentId,
                                   const QString &name)
{
    // The random number keeps caches between here and the server from answering for it.
    const QString url =
        WebUrl(config, QStringLiteral("/folderadd?opr=new&st=c&uid=") + MakeAccessToken(config.EncryptUserID()) +
                           QStringLiteral("&ownerid=") + QString::number(ownerId) + QStringLiteral("&fatherid=") +
                           QString::number(parentId) + QStringLiteral("&foldername=") + UrlEncodeValue(name) +
                           QStringLiteral("&rnd=") + QString::number(QRandomGenerator::global()->bounded(10000)));
    TSSLHttp http(config.IsSSL());
    NewFolderAnswer r;
    r.answer = http.Get(url).trimmed();
    bool ok = false;
    const qlonglong id = r.answer.toLongLong(&ok, 10);
    if (ok && id > 0)
        r.id = id;
    return r;
}

} // namespace ov
