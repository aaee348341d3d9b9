// veloqua-service: the reference central service of Veloqua.
#include "AppPaths.h"
#include "HttpFrontEnd.h"
#include "ServiceContract.h"
#include "ServiceHandler.h"
#include "Storage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QUrl>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

using namespace vq;
using namespace vq::server;

namespace {

void Print(FILE *to, const QString &text)
{
    std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
    std::fflush(to);
}

QString DefaultDatabase()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/veloqua-service/veloqua.sqlite");
}

// "127.0.0.1:8177", "[::1]:8177", "localhost:0".
bool SplitListen(const QString &text, QString *host, int *port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    *host = text.left(colon);
    if (host->startsWith(u'[') && host->endsWith(u']'))
        *host = host->mid(1, host->size() - 2);
    bool ok = false;
    *port = text.mid(colon + 1).toInt(&ok);
    return ok && *port >= 0 && *port <= 65535 && !host->isEmpty();
}

int Admin(Storage &storage, const QCommandLineParser &args)
{
    const std::pair<const char *, RefTable> adds[] = {
        {"add-site", RefTable::Sites}, {"add-isp", RefTable::Isps}, {"add-connection-type", RefTable::ConnectionTypes}};
    const std::pair<const char *, RefTable> removes[] = {
        {"remove-site", RefTable::Sites}, {"remove-isp", RefTable::Isps}, {"remove-connection-type", RefTable::ConnectionTypes}};
    for (const auto &[option, table] : adds) {
        for (const QString &text : args.values(QLatin1String(option))) {
            if (text.trimmed().isEmpty()) {
                Print(stderr, QStringLiteral("veloqua-service: --%1 needs a text").arg(QLatin1String(option)));
                return 2;
            }
            Print(stdout, QStringLiteral("added %1 %2: %3").arg(QLatin1String(option).mid(4)).arg(storage.add(table, text.trimmed())).arg(text.trimmed()));
        }
    }
    int rc = 0;
    for (const auto &[option, table] : removes) {
        for (const QString &text : args.values(QLatin1String(option))) {
            bool ok = false;
            const int id = text.toInt(&ok);
            if (!ok) {
                Print(stderr, QStringLiteral("veloqua-service: --%1 needs a number, not \"%2\"").arg(QLatin1String(option), text));
                return 2;
            }
            if (storage.remove(table, id)) {
                Print(stdout, QStringLiteral("removed %1 %2").arg(QLatin1String(option).mid(7)).arg(id));
            } else {
                Print(stderr, QStringLiteral("veloqua-service: there is no %1 %2").arg(QLatin1String(option).mid(7)).arg(id));
                rc = 1;
            }
        }
    }
    if (args.isSet(QStringLiteral("list"))) {
        const std::pair<const char *, RefTable> tables[] = {
            {"sites", RefTable::Sites}, {"connection types", RefTable::ConnectionTypes}, {"isps", RefTable::Isps}};
        for (const auto &[title, table] : tables) {
            Print(stdout, QStringLiteral("%1 (changed %2)").arg(QLatin1String(title), storage.lastChanged(table).toString(Qt::ISODate)));
            for (const RefRow &r : storage.list(table))
                Print(stdout, QStringLiteral("  %1\t%2").arg(r.id).arg(r.text));
        }
    }
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    // Termination signals are taken by one thread with sigwait, so every other thread (the
    // workers, the listener) runs without them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Blocks of 256 KiB and more (large bodies and answers) are mapped on their own: their
    // pages take memory only once written, and go back to the system when freed. Fixed, since
    // glibc would otherwise raise the bound after each such block is freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Every connection is a descriptor: take all the system allows this process.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veloqua-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VQ_PRODUCT_VERSION));

    QCommandLineParser args;
    args.setApplicationDescription(
        QStringLiteral("The reference central service of Veloqua: SOAP 1.1 at %1, its description at %1?wsdl.\n"
                       "Admin commands change the reference tables and their change dates, then exit.")
            .arg(QLatin1String(contract::kServicePath)));
    args.addHelpOption();
    args.addVersionOption();
    const QString defaultListen = QStringLiteral("%1:%2").arg(QLatin1String(contract::kDefaultHost)).arg(contract::kDefaultPort);
    args.addOptions({
        {QStringLiteral("listen"), QStringLiteral("Address and port to serve on (port 0: any free port)."), QStringLiteral("ADDRESS:PORT"), defaultListen},
        {QStringLiteral("database"), QStringLiteral("SQLite file, or postgresql://user:password@host:port/database."),
         QStringLiteral("PATH|URL"), DefaultDatabase()},
        {QStringLiteral("seed"), QStringLiteral("Reference tables for a new database (JSON)."), QStringLiteral("FILE"),
         platform::DataFile(QStringLiteral("service-seed.json"))},
        {QStringLiteral("threads"), QStringLiteral("Connections served at once."), QStringLiteral("N"), QStringLiteral("16")},
        {QStringLiteral("query-time-limit"), QStringLiteral("Comparisons running longer are stopped with a fault."), QStringLiteral("MS"),
         QStringLiteral("10000")},
        {QStringLiteral("idle-timeout"), QStringLiteral("Drop a connection whose request stalls this long."), QStringLiteral("SEC"),
         QStringLiteral("10")},
        {QStringLiteral("header-timeout"), QStringLiteral("A request's headers must arrive whole within this."), QStringLiteral("SEC"),
         QStringLiteral("10")},
        {QStringLiteral("body-timeout"), QStringLiteral("A request's body must arrive whole within this after its headers."),
         QStringLiteral("SEC"), QStringLiteral("30")},
        {QStringLiteral("max-connections-per-address"), QStringLiteral("Open connections one client address may hold."),
         QStringLiteral("N"), QStringLiteral("64")},
        {QStringLiteral("max-connections"), QStringLiteral("Open connections in all (at most what the system allows)."),
         QStringLiteral("N"), QStringLiteral("8192")},
        {QStringLiteral("request-memory"), QStringLiteral("Bytes of requests in arrival held at once, in MiB; beyond it a "
                                                          "request is refused with 503."), QStringLiteral("MIB"), QStringLiteral("128")},
        {QStringLiteral("request-memory-per-address"), QStringLiteral("The same for one client address (IPv6: one /64)."),
         QStringLiteral("MIB"), QStringLiteral("8")},
        {QStringLiteral("public-url"), QStringLiteral("The service's address as clients reach it, for its description (else taken "
                                                      "from the Host header)."), QStringLiteral("URL")},
        {QStringLiteral("trusted-proxy"), QStringLiteral("A reverse proxy whose X-Forwarded-For gives the client's address "
                                                         "(repeatable)."), QStringLiteral("ADDRESS")},
        {QStringLiteral("write-rate"), QStringLiteral("Writes per second one client address may make (0: no limit)."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("write-burst"), QStringLiteral("Writes one client address may make at once before --write-rate applies."),
         QStringLiteral("N"), QStringLiteral("20")},
        {QStringLiteral("no-request-log"), QStringLiteral("Do not log one line per request.")},
        {QStringLiteral("updates"), QStringLiteral("Also serve the Veloqua update made by scripts/make-update.sh in DIR."),
         QStringLiteral("DIR")},
        {QStringLiteral("add-site"), QStringLiteral("Add a standard-test site."), QStringLiteral("URL")},
        {QStringLiteral("add-isp"), QStringLiteral("Add an Internet service provider."), QStringLiteral("NAME")},
        {QStringLiteral("add-connection-type"), QStringLiteral("Add a connection type."), QStringLiteral("NAME")},
        {QStringLiteral("remove-site"), QStringLiteral("Remove a site by its id."), QStringLiteral("ID")},
        {QStringLiteral("remove-isp"), QStringLiteral("Remove an ISP by its id."), QStringLiteral("ID")},
        {QStringLiteral("remove-connection-type"), QStringLiteral("Remove a connection type by its id."), QStringLiteral("ID")},
        {QStringLiteral("list"), QStringLiteral("List the reference tables with their change dates.")},
    });
    args.process(app);
    if (!args.positionalArguments().isEmpty()) {
        Print(stderr, QStringLiteral("veloqua-service: unexpected argument \"%1\" (see --help)").arg(args.positionalArguments().first()));
        return 2;
    }

    QString host;
    int port = 0;
    if (!SplitListen(args.value(QStringLiteral("listen")), &host, &port)) {
        Print(stderr, QStringLiteral("veloqua-service: --listen wants ADDRESS:PORT, not \"%1\"").arg(args.value(QStringLiteral("listen"))));
        return 2;
    }
    StorageOptions storageOptions;
    bool ok = false;
    storageOptions.queryTimeLimitMs = args.value(QStringLiteral("query-time-limit")).toInt(&ok);
    if (!ok || storageOptions.queryTimeLimitMs <= 0) {
        Print(stderr, QStringLiteral("veloqua-service: --query-time-limit wants a number of milliseconds"));
        return 2;
    }
    FrontEndOptions frontEndOptions;
    frontEndOptions.threads = args.value(QStringLiteral("threads")).toInt(&ok);
    if (!ok || frontEndOptions.threads < 1 || frontEndOptions.threads > 1024) {
        Print(stderr, QStringLiteral("veloqua-service: --threads wants a number from 1 to 1024"));
        return 2;
    }
    frontEndOptions.logRequests = !args.isSet(QStringLiteral("no-request-log"));
    const int idle = args.value(QStringLiteral("idle-timeout")).toInt(&ok);
    if (!ok || idle < 1 || idle > 3600) {
        Print(stderr, QStringLiteral("veloqua-service: --idle-timeout wants a number of seconds from 1 to 3600"));
        return 2;
    }
    frontEndOptions.idleTimeoutSec = idle;
    frontEndOptions.writeTimeoutSec = idle;
    frontEndOptions.keepAliveTimeoutSec = std::min(idle, 5);
    const std::pair<const char *, int *> seconds[] = {{"header-timeout", &frontEndOptions.headerTimeoutSec},
                                                      {"body-timeout", &frontEndOptions.bodyTimeoutSec}};
    for (const auto &[option, target] : seconds) {
        *target = args.value(QLatin1String(option)).toInt(&ok);
        if (!ok || *target < 1 || *target > 3600) {
            Print(stderr, QStringLiteral("veloqua-service: --%1 wants a number of seconds from 1 to 3600").arg(QLatin1String(option)));
            return 2;
        }
    }
    frontEndOptions.maxConnectionsPerAddress = args.value(QStringLiteral("max-connections-per-address")).toInt(&ok);
    if (!ok || frontEndOptions.maxConnectionsPerAddress < 1) {
        Print(stderr, QStringLiteral("veloqua-service: --max-connections-per-address wants a number of at least 1"));
        return 2;
    }
    frontEndOptions.maxConnections = args.value(QStringLiteral("max-connections")).toInt(&ok);
    if (!ok || frontEndOptions.maxConnections < 1) {
        Print(stderr, QStringLiteral("veloqua-service: --max-connections wants a number of at least 1"));
        return 2;
    }
    const std::pair<const char *, qint64 *> mebibytes[] = {{"request-memory", &frontEndOptions.maxBytesInArrival},
                                                           {"request-memory-per-address", &frontEndOptions.maxBytesInArrivalPerAddress}};
    for (const auto &[option, target] : mebibytes) {
        const int mib = args.value(QLatin1String(option)).toInt(&ok);
        if (!ok || mib < 1 || mib > 1024 * 1024) {
            Print(stderr, QStringLiteral("veloqua-service: --%1 wants a number of MiB of at least 1").arg(QLatin1String(option)));
            return 2;
        }
        *target = qint64(mib) * 1024 * 1024;
    }
    if (args.isSet(QStringLiteral("public-url"))) {
        const QUrl url(args.value(QStringLiteral("public-url")), QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) || url.host().isEmpty()) {
            Print(stderr, QStringLiteral("veloqua-service: --public-url wants an http or https address, not \"%1\"")
                              .arg(args.value(QStringLiteral("public-url"))));
            return 2;
        }
        frontEndOptions.publicUrl = url.toString();
    }
    for (const QString &proxy : args.values(QStringLiteral("trusted-proxy"))) {
        const QHostAddress address(proxy);
        if (address.isNull()) {
            Print(stderr, QStringLiteral("veloqua-service: --trusted-proxy wants an IP address, not \"%1\"").arg(proxy));
            return 2;
        }
        frontEndOptions.trustedProxies.append(CallerAddress(address.toString()));
    }
    const double writeRate = args.value(QStringLiteral("write-rate")).toDouble(&ok);
    if (!ok || writeRate < 0) {
        Print(stderr, QStringLiteral("veloqua-service: --write-rate wants a number of writes per second (0: no limit)"));
        return 2;
    }
    const int writeBurst = args.value(QStringLiteral("write-burst")).toInt(&ok);
    if (!ok || writeBurst < 1) {
        Print(stderr, QStringLiteral("veloqua-service: --write-burst wants a number of at least 1"));
        return 2;
    }

    const QString database = args.value(QStringLiteral("database"));
    try {
        Storage storage(database, storageOptions);
        if (!storage.isPostgres())
            QDir().mkpath(QFileInfo(database).absolutePath());
        storage.initialize(args.value(QStringLiteral("seed")));

        const bool admin = args.isSet(QStringLiteral("list"));
        bool anyAdmin = admin;
        for (const char *o : {"add-site", "add-isp", "add-connection-type", "remove-site", "remove-isp", "remove-connection-type"})
            anyAdmin = anyAdmin || args.isSet(QLatin1String(o));
        if (anyAdmin)
            return Admin(storage, args);

        ServiceHandler handler(storage);
        handler.setWriteLimit(writeRate, writeBurst);
        HttpFrontEnd frontEnd(handler, storage, frontEndOptions);
        if (args.isSet(QStringLiteral("updates")))
            frontEnd.serveUpdates(args.value(QStringLiteral("updates")));
        QString why;
        const int bound = frontEnd.bind(host, port, &why);
        if (bound < 0) {
            Print(stderr, QStringLiteral("veloqua-service: %1").arg(why));
            return 1;
        }
        const QString shownHost = host.contains(u':') ? QStringLiteral("[%1]").arg(host) : host;
        Print(stderr, QStringLiteral("veloqua-service: listening on http://%1:%2%3 (database %4)")
                          .arg(shownHost)
                          .arg(bound)
                          .arg(QLatin1String(contract::kServicePath), storage.describe()));

        std::thread signalThread([&frontEnd, &stopSignals] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            frontEnd.stop();
        });
        const bool served = frontEnd.run();
        // Wakes the signal thread when the server ended by itself.
        if (!served)
            kill(getpid(), SIGTERM);
        signalThread.join();
        Print(stderr, QStringLiteral("veloqua-service: stopped"));
        return served ? 0 : 1;
    } catch (const Error &e) {
        Print(stderr, QStringLiteral("veloqua-service: %1").arg(e.message()));
        return 1;
    }
}
