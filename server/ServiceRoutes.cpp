#include "ServiceRoutes.h"

#include "ServiceContract.h"
#include "ServiceHandler.h"
#include "UpdateFiles.h"

#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>

namespace vq::server {

ServiceRoutes::ServiceRoutes(ServiceHandler &handler, const QString &publicUrl, const QStringList &trustedProxies)
    : m_handler(handler)
    , m_publicUrl(publicUrl)
    , m_trustedProxies(trustedProxies)
{
}

void ServiceRoutes::serveUpdates(const QString &folder)
{
    m_updates = QDir(folder).absolutePath();
}

HttpResponse ServiceRoutes::respond(const HttpRequest &request) const
{
    HttpResponse r;
    if (request.method != "GET" && request.method != "POST") {
        r.status = 405;
        r.allow = "GET, POST";
        r.contentType = "text/plain; charset=utf-8";
        // An answer to HEAD has no body.
        if (request.method != "HEAD")
            r.body = "HTTP 405: the service takes POST (SOAP) and GET (its description)\n";
        return r;
    }
    const std::string &target = request.target;
    const size_t query = target.find('?');
    const std::string path = target.substr(0, query);
    if (!m_updates.isEmpty() && request.method == "GET" && ServeUpdateFile(m_updates, path, r))
        return r;
    if (path != contract::kServicePath) {
        r.status = 404;
        r.contentType = "text/plain; charset=utf-8";
        r.body = QStringLiteral("HTTP 404: the service is at %1\n").arg(QLatin1String(contract::kServicePath)).toStdString();
        return r;
    }
    if (request.method == "POST") {
        // The caller: the connection's address, or behind a trusted reverse proxy the last
        // address that proxy added to X-Forwarded-For.
        QString caller = CallerAddress(QString::fromStdString(request.peer));
        if (m_trustedProxies.contains(caller)) {
            // Every X-Forwarded-For line, in order: a proxy may add its own line after the
            // client's instead of extending it, and the client's lines are its own to forge.
            std::string forwarded;
            for (const auto &[name, value] : request.headers) {
                if (name == "x-forwarded-for")
                    forwarded += (forwarded.empty() ? "" : ",") + value;
            }
            const QString last = QString::fromStdString(forwarded.substr(forwarded.rfind(',') + 1)).trimmed();
            if (!QHostAddress(last).isNull())
                caller = CallerAddress(last);
        }
        const SoapReply reply = m_handler.handle(QByteArray::fromRawData(request.body.data(), qsizetype(request.body.size())),
                                                 caller, QString::fromStdString(request.header("soapaction")));
        r.status = reply.status;
        r.operation = reply.operation.left(64).toStdString();
        r.body.assign(reply.body.constData(), size_t(reply.body.size()));
        return r;
    }
    // GET: "?wsdl" in any case, with or without a value.
    bool wsdl = false;
    if (query != std::string::npos) {
        for (const QString &p : QString::fromStdString(target.substr(query + 1)).split(u'&')) {
            if (p.section(u'=', 0, 0).compare(QLatin1String("wsdl"), Qt::CaseInsensitive) == 0)
                wsdl = true;
        }
    }
    if (!wsdl) {
        r.contentType = "text/plain; charset=utf-8";
        r.body = "Veloqua central service. Its description is at ?wsdl.\n";
        return r;
    }
    QString endpoint = m_publicUrl;
    if (endpoint.isEmpty()) {
        // Only a plain host[:port] from the Host header; anything else gives loopback.
        QString host = QString::fromStdString(request.header("host"));
        static const QRegularExpression plain(QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?$"));
        if (!plain.match(host).hasMatch())
            host = QStringLiteral("127.0.0.1");
        endpoint = QStringLiteral("http://%1%2").arg(host, QLatin1String(contract::kServicePath));
    }
    r.operation = "wsdl";
    const QByteArray description = ServiceHandler::Wsdl(endpoint);
    r.body.assign(description.constData(), size_t(description.size()));
    return r;
}

} // namespace vq::server
