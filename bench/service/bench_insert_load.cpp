// InsertTestResults load on a service endpoint that is already running (for instance nginx in
// front of several service processes): sets up a user, a profile and a test run through the
// endpoint, then keeps C kept-alive connections inserting for S seconds. Prints one line:
//   requests/s, p50, p99, errors, answered (acknowledged) inserts, the run id
//
//   bench_insert_load PORT [--connections C] [--seconds S]
#include "LoadClient.h"

#include <QCoreApplication>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace vq::bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char *name, double def) {
        const int i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toDouble() : def;
    };
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_insert_load PORT [--connections C] [--seconds S]\n");
        return 2;
    }
    const int port = args.at(1).toInt();
    const int connections = int(option("--connections", 32));
    const double seconds = option("--seconds", 10);

    const QByteArray user = Call(port, "SaveUser", {});
    const QByteArray profile = Call(port, "SaveProfile", "<ProfileId>0</ProfileId><UserId>" + user
                                                             + "</UserId><ISPId>1</ISPId><TimeZone>0</TimeZone><ConnectionTypeId>1"
                                                               "</ConnectionTypeId>");
    const QByteArray run = Call(port, "InsertVeloqua", "<ProfileId>" + profile + "</ProfileId><Veloqua>1</Veloqua>");
    if (run.isEmpty()) {
        std::fprintf(stderr, "no test run to store results under (user %s, profile %s)\n", user.constData(), profile.constData());
        return 1;
    }
    const QByteArray insert = Soap("<InsertTestResults " + kNs + "><VeloquaId>" + run + "</VeloquaId><DownloadTimeMS>1500"
                                   "</DownloadTimeMS><PageSize>250000</PageSize><SiteId>1</SiteId></InsertTestResults>");
    const LoadResult r = RunLoad(port, "/Veloqua/wsVeloqua.asmx", connections, seconds, [&](int, long) { return insert; });
    std::printf("%.0f %.2f %.2f %d %ld %s\n", r.requestsPerSecond, r.p50Ms, r.p99Ms, r.errors, r.requests - r.errors, run.constData());
    return 0;
}
