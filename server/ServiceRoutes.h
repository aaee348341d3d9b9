#pragma once

#include "HttpMessage.h"

#include <QString>
#include <QStringList>

namespace vq::server {

class ServiceHandler;

// What the service answers at which path: SOAP calls and the description at the service's
// path, the update files when a folder is given, 404 elsewhere, 405 for other methods.
class ServiceRoutes
{
public:
    // publicUrl: the address the description gives (else taken from Host); trustedProxies:
    // addresses whose X-Forwarded-For names the caller.
    ServiceRoutes(ServiceHandler &handler, const QString &publicUrl, const QStringList &trustedProxies);

    // Also serves /updates/veloqua/veloqua.upd and the archive it names from folder.
    void serveUpdates(const QString &folder);
    // The answer to one whole request (runs on a worker; safe from several at once).
    HttpResponse respond(const HttpRequest &request) const;

private:
    ServiceHandler &m_handler;
    QString m_publicUrl;
    QStringList m_trustedProxies;
    QString m_updates; // the update folder; empty: no updates served
};

} // namespace vq::server
