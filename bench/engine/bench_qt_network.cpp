// Qt Network alone: the floor under the system engine's cost per file. Fetches each address in
// turn the way the engine does (a fresh connection each, no cache, the response read through
// Qt's buffered socket) and does nothing else: no blocks announced, no figures, no runner.
//
//   bench_qt_network URL...
//
// Prints "BYTES MICROSECONDS": the bytes received and the time of the downloads together.
// smallfiles.sh sets it beside curl(1) and veloqua-cli on the same files. Over https it trusts
// the certificates of SSL_CERT_FILE and sets TCP_NODELAY on its sockets as the engine does
// (without it every file after the second waits for the server's delayed acknowledgement).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include "SystemFetcher.h"

#include <cstdio>

namespace {

// The application's default proxy (none): a direct connection read through a buffer.
class BufferedDirect : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return {QNetworkProxy(QNetworkProxy::DefaultProxy)};
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList urls = app.arguments().mid(1);
    if (urls.isEmpty()) {
        std::fprintf(stderr, "usage: bench_qt_network URL...\n");
        return 2;
    }
    if (const QString file = qEnvironmentVariable("SSL_CERT_FILE"); !file.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(file);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    QNetworkAccessManager manager;
    manager.setProxyFactory(new BufferedDirect);
    manager.setCache(nullptr);
    manager.setAutoDeleteReplies(false);
    qint64 bytes = 0;
    qint64 nanoseconds = 0;
    for (const QString &url : urls) {
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
        QElapsedTimer clock;
        clock.start();
        QNetworkReply *reply = manager.get(request);
        if (request.url().scheme() == u"https") {
            for (auto signal : {&QNetworkReply::socketStartedConnecting, &QNetworkReply::encrypted, &QNetworkReply::requestSent})
                QObject::connect(reply, signal, reply, &vq::SetNoDelayOnTcpSockets);
        }
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        bytes += reply->readAll().size();
        delete reply;
        nanoseconds += clock.nsecsElapsed();
    }
    std::printf("%lld %lld\n", bytes, nanoseconds / 1000);
    return 0;
}
