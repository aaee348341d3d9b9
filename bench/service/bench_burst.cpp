// A burst of stored runs and what the service answers through it and after it: N runs (100,000)
// stored at full rate over C kept-alive connections (8), then one run a second for S seconds
// (70: the first run a minute after the burst is the one that used to fold all of it at once),
// while a prober asks GetIPAddress and the comparisons in turn on a connection of its own.
// Prints for this build and, with --previous, another build measured in the same run: the
// burst's rate, the longest wait of an insert during and after the burst, and each
// comparison's median and longest time as a multiple of GetIPAddress's median of the same
// phase. SQLite databases in a temporary folder; every address is 127.0.0.1.
//
//   bench_burst [--runs N] [--connections C] [--after S] [--previous PATH-TO-veloqua-service]
#include "LoadClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace vq::bench;

namespace {

using Clock = std::chrono::steady_clock;

// Wraps an operation element carrying the service namespace in the SOAP envelope, the same body
// Call builds.
QByteArray Body(const QByteArray &operation, const QByteArray &inner)
{
    return Soap("<" + operation + " " + kNs + ">" + inner + "</" + operation + ">");
}

// Holds the figures of one phase: each question's times of successful answers in ms, the longest
// insert wait, and the non-200 answers of both prober and inserts.
struct Phase {
    std::map<QByteArray, std::vector<double>> times; // by question
    double insertMaxMs = 0;
    int errors = 0;
};

// v is taken by value because it is sorted. An even count gives the upper middle: {3,1,2,4} sorts
// to index 2, so 3. An empty vector gives 0.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Result {
    double burstRate = 0;
    Phase burst, after;
};

// Each measured build gets its own temporary folder, database and service process, so the two
// builds share no data. Returns false when the seed cannot be written or the service announces no
// port.
bool Measure(const QString &program, int runs, int connections, double afterSeconds, Result *result)
{
    QTemporaryDir dir;
    QFile seed(dir.filePath(QStringLiteral("seed.json")));
    if (!seed.open(QIODevice::WriteOnly))
        return false;
    seed.write(R"({"sites": ["http://127.0.0.1:9/"], "isps": ["One", "Two", "Three"], "connectionTypes": ["Cable", "Fiber"]})");
    seed.close();
    QProcess service;
    service.setProgram(program);
    service.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"),
                          dir.filePath(QStringLiteral("db.sqlite")), QStringLiteral("--seed"), seed.fileName(),
                          QStringLiteral("--no-request-log")});
    service.start();
    const int port = WaitForServicePort(service, program);
    if (port == 0)
        return false;

    // One profile per connection: two states of one country, a zip code each.
    const QByteArray user = Call(port, "SaveUser", {});
    QList<QByteArray> profiles;
    for (int c = 0; c < connections; ++c) {
        // Connection c gets ISP 1 + c % 3, connection type 1 + c % 2, zip "0" followed by 2100 +
        // c, and NY or MA in turn. c = 0 gives ISP 1, zip 02100, NY, type 1; c = 1 gives ISP 2,
        // zip 02101, MA, type 2.
        profiles << Call(port, "SaveProfile", "<ProfileId>0</ProfileId><UserId>" + user + "</UserId><ISPId>" + QByteArray::number(1 + c % 3)
                                                  + "</ISPId><ZipCode>0" + QByteArray::number(2100 + c) + "</ZipCode><State>"
                                                  + (c % 2 ? "MA" : "NY") + "</State><Country>UNITED STATES</Country><TimeZone>300"
                                                  "</TimeZone><ConnectionTypeId>" + QByteArray::number(1 + c % 2) + "</ConnectionTypeId>");
    }
    // Every comparison is asked as the first profile.
    const QByteArray asker = "<ProfileId>" + profiles.first() + "</ProfileId>";
    const std::vector<std::pair<QByteArray, QByteArray>> questions = {
        {"GetIPAddress", Body("GetIPAddress", {})},
        {"avg world", Body("GetAvgVeloqua", asker + "<Area>world</Area><Period>anytime</Period>")},
        {"avg state", Body("GetAvgVeloqua", asker + "<Area>state</Area><Period>morning</Period>")},
        {"by state", Body("GetAvgVeloquaByState", asker + "<Area>country</Area>")},
        {"ISP day", Body("GetVeloquaByISPDate", asker + "<Period>day</Period><Area>world</Area>")},
        {"conn month", Body("GetVeloquaByConnDate", asker + "<Period>month</Period><Area>country</Area>")},
        {"avg zip", Body("GetAvgVeloqua", asker + "<Area>zipcode</Area><Period>anytime</Period>")},
        {"mine week", Body("GetMyVeloquaByDate", asker + "<Period>week</Period>")},
    };

    std::atomic<int> stored{0};
    std::atomic<bool> burstDone{false}, done{false};
    std::mutex mutex;
    // The 600 s receive timeout keeps a slow answer during the burst from failing as an error at
    // the default 10 s. The phase is read before the post, so a question sent during the burst
    // counts there even if its answer comes after. The prober pauses 100 ms after each round of
    // eight questions.
    std::thread prober([&] {
        KeptConnection connection(port, 600);
        while (!done) {
            for (const auto &[name, body] : questions) {
                double ms = 0;
                const bool during = !burstDone;
                const int status = connection.post(body, &ms);
                std::lock_guard<std::mutex> lock(mutex);
                Phase &p = during ? result->burst : result->after;
                if (status != 200)
                    ++p.errors;
                else
                    p.times[name].push_back(ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> writers;
    for (int c = 0; c < connections; ++c) {
        writers.emplace_back([&, c] {
            KeptConnection connection(port, 600);
            const QByteArray body = Body("InsertVeloqua", "<ProfileId>" + profiles.at(c) + "</ProfileId><Veloqua>"
                                                              + QByteArray::number(100000 + c * 1000) + "</Veloqua>");
            double longest = 0;
            int errors = 0;
            // Every writer takes a distinct number from the shared counter, and only 0 to runs-1
            // pass, so exactly runs inserts are posted across all writers. Each writer stops on
            // the first number at or past runs.
            while (stored++ < runs) {
                double ms = 0;
                // Each writer posts the same body every time: its own profile with a fixed value.
                if (connection.post(body, &ms) != 200)
                    ++errors;
                longest = std::max(longest, ms);
            }
            std::lock_guard<std::mutex> lock(mutex);
            result->burst.insertMaxMs = std::max(result->burst.insertMaxMs, longest);
            result->burst.errors += errors;
        });
    }
    for (std::thread &t : writers)
        t.join();
    // The rate counts every run posted, failed ones included, over the time since before the
    // writer threads started.
    result->burstRate = runs / std::chrono::duration<double>(Clock::now() - start).count();
    // Set only after all writers have joined, so from here the prober's answers count as after the
    // burst.
    burstDone = true;
    {
        // After it: one run a second.
        KeptConnection connection(port, 600);
        const QByteArray body = Body("InsertVeloqua", "<ProfileId>" + profiles.last() + "</ProfileId><Veloqua>5</Veloqua>");
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(qint64(afterSeconds * 1000));
        while (Clock::now() < end) {
            double ms = 0;
            const int status = connection.post(body, &ms);
            std::lock_guard<std::mutex> lock(mutex);
            result->after.insertMaxMs = std::max(result->after.insertMaxMs, ms);
            result->after.errors += status == 200 ? 0 : 1;
            // Sleeping the rest of the second keeps one insert a second: a 40 ms insert is
            // followed by 960 ms of sleep. An insert of 1000 ms or more is followed at once by the
            // next.
            if (ms < 1000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1000 - qint64(ms)));
        }
    }
    // The prober sees done only between rounds, so join waits for its current round to finish.
    done = true;
    prober.join();
    service.terminate();
    service.waitForFinished(30000);
    return true;
}

void Print(const char *build, const Result &r)
{
    std::printf("%-9s burst %.0f runs/s; longest insert wait %.0f ms during, %.0f ms after\n", build, r.burstRate, r.burst.insertMaxMs,
                r.after.insertMaxMs);
    for (const auto *p : {&r.burst, &r.after}) {
        // Each comparison is printed as a multiple of GetIPAddress's median in the same phase: a
        // median of 3.0 ms against 0.5 ms prints 6.0x.
        const double ip = Median(p->times.count("GetIPAddress") ? p->times.at("GetIPAddress") : std::vector<double>{});
        std::printf("%-9s %s: GetIPAddress %.2f ms;", build, p == &r.burst ? "during" : "after ", ip);
        // The map orders the questions by name bytes, not in the order they are asked.
        for (const auto &[name, times] : p->times) {
            if (name == "GetIPAddress" || times.empty())
                continue;
            std::printf(" %s %.1fx/%.0fx", name.constData(), Median(times) / ip, *std::max_element(times.begin(), times.end()) / ip);
        }
        std::printf(" (median/longest; %d errors)\n", p->errors);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char *name, const QString &def) { return vq::bench::OptionValue(args, name, def); };
    const int runs = option("--runs", QStringLiteral("100000")).toInt();
    const int connections = option("--connections", QStringLiteral("8")).toInt();
    const double after = option("--after", QStringLiteral("70")).toDouble();
    const QString previous = option("--previous", QString());
    const QString self = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/veloqua-service");
    // A service in ../bin is preferred, and otherwise the one beside this program is used.
    const QString program = QFile::exists(self) ? self : QCoreApplication::applicationDirPath() + QStringLiteral("/veloqua-service");
    std::printf("%d runs over %d connections, then one a second for %.0f s\n", runs, connections, after);
    Result mine;
    // This build is measured first, then the other build, each with its own service and its own
    // data.
    if (!Measure(program, runs, connections, after, &mine))
        return 1;
    Print("this", mine);
    if (!previous.isEmpty()) {
        Result theirs;
        if (!Measure(previous, runs, connections, after, &theirs))
            return 1;
        Print("previous", theirs);
    }
    return 0;
}
