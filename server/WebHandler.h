#pragma once
// The web-application paths that the client fetches (GET only), answered from the store.
#include <QByteArray>
#include <QHash>
#include <QString>

namespace ov {

class Store;
struct ServerState;

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;

    // Status line, Content-Type, Content-Length, Connection: close, then the body.
    QByteArray serialize() const;
};

class WebHandler {
public:
    WebHandler(Store &store, ServerState &state);

    // target: the request target as it came ("/path?query").
    HttpResponse get(const QByteArray &target, const QString &peer);

private:
    using Query = QHash<QString, QString>;

    Store &m_store;
    ServerState &m_state;

    static Query parseQuery(const QByteArray &query);
    // The user of an access token ("[R]..[U]session[/U][Dt]..[/Dt]" encrypted) or of a bare
    // session token; 0 when neither names a live session.
    qint64 userOfAccessToken(const QString &token);
    QString message(const char *english, const char *chinese);

    HttpResponse qrLogin(const Query &q);
    HttpResponse securityClasses(const Query &q);
    HttpResponse clientConfig(const Query &q);
    HttpResponse modifyPassword(const Query &q, const QString &peer);
    HttpResponse folderAdd(const Query &q);
    HttpResponse folderRename(const Query &q);
    HttpResponse power(const Query &q);
    HttpResponse logout(const Query &q);
    HttpResponse archiveLink(const Query &q);
    HttpResponse index(const Query &q);
    HttpResponse previewOpen(const Query &q);
    HttpResponse propertyPage();
    HttpResponse stats(const Query &q);
};

} // namespace ov
