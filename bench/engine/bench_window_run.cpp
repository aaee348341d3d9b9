// The window's personal test run, offscreen, on one address: what the transfer costs when every
// block updates a row of a visible list, its totals and its dial.
//
//   QT_QPA_PLATFORM=offscreen bench_window_run [--engine curl|system] ADDRESS
//
// Prints the milliseconds from "Start tests" to the end of the run, and the bytes measured.
// transfer.sh compares that time with curl(1)'s on the same file.
#include "Autostart.h"
#include "MainFrm.h"
#include "MainModule.h"
#include "Prompts.h"
#include "RunFigures.h"
#include "TestPage.h"
#include "TestRunner.h"
#include "ui_MainFrm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>

using namespace vq;

namespace {

// Stands in for every dialog so the run never waits for a user. A message box answers with its
// default button and prints its text to stderr so that an unexpected prompt shows up in the
// output. Input and file dialogs answer as if cancelled, and the print dialog as refused.
class NoPrompts : public IPrompts
{
public:
    MsgButton messageBox(const QString &, const QString &text, MsgIcon, MsgButtons, MsgButton def) override
    {
        std::fprintf(stderr, "bench_window_run: unexpected message: %s\n", qPrintable(text));
        return def;
    }
    std::optional<QString> inputBox(const QString &, const QString &, const QString &) override { return std::nullopt; }
    std::optional<QString> saveFile(SaveFileRequest &) override { return std::nullopt; }
    bool printDialog(QPrinter &) override { return false; }
};

// Reports autostart as off and ignores requests to change it, so the start-up sequence does
// nothing with the system's autostart settings.
class NoAutostart : public platform::Autostart
{
public:
    bool isEnabled() const override { return false; }
    void enable(const QString &) override {}
    void disable() override {}
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool system = false;
    // --engine is recognised only as the first argument. Any value other than "system" selects the
    // curl engine.
    if (args.size() >= 2 && args.at(0) == u"--engine") {
        system = args.at(1) == u"system";
        args = args.mid(2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_window_run [--engine curl|system] ADDRESS\n");
        return 2;
    }

    // The temporary folder serves as both config and runtime home, so nothing from the user's own
    // settings is read. It is removed when home goes out of scope at the end of main.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));

    // The real start-up sequence, against the reference service on a free loopback port.
    QProcess service;
    service.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system pick a free port, which the service then announces in its output.
    service.start(QCoreApplication::applicationDirPath() + QStringLiteral("/veloqua-service"),
                  {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--database"),
                   home.path() + QStringLiteral("/service.sqlite"), QStringLiteral("--no-request-log")});
    static const QRegularExpression listening(QStringLiteral("listening on (http://\\S+)"));
    QString endpoint;
    QByteArray serviceLog;
    QElapsedTimer waited;
    waited.start();
    // The output is polled every 100 ms for up to 20 s and kept whole, because the announcing line
    // can arrive in pieces. The loop stops early if the service exits.
    while (endpoint.isEmpty() && waited.elapsed() < 20000 && service.state() != QProcess::NotRunning) {
        service.waitForReadyRead(100);
        serviceLog += service.readAll();
        endpoint = listening.match(QString::fromLocal8Bit(serviceLog)).captured(1);
    }
    if (endpoint.isEmpty()) {
        std::fprintf(stderr, "bench_window_run: the reference service did not start: %s\n", serviceLog.constData());
        return 1;
    }

    // A registered user whose profile fits this computer's address; pages only, no periodic runs.
    const QString folder = home.path() + QStringLiteral("/Tavistel Utilities/veloqua");
    QDir().mkpath(folder);
    const QString config = folder + QStringLiteral("/veloqua.ini");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("[Config]\nProxyLoaded=1\nRefreshInterval=4\nParsingMethod=4\nUseWinInet=" + QByteArray(system ? "1" : "0")
               + "\nServerURL=" + endpoint.toUtf8() + "\n[UserInfo]\nUserId=1\nLastProfile=Default\n[Profiles]\nDefault=1\n"
               + "[PrfDefault]\nIPAddress=127.0.0.1\n[LocalSites]\n" + args.at(0).toUtf8() + "=\n");
    file.close();

    NoPrompts prompts;
    NoAutostart autostart;
    TdmMain dm(QCoreApplication::applicationDirPath());
    TMainFrm frm(prompts, autostart, dm, config);
    // If the start-up sequence fails, main exits with 1 before anything is timed.
    if (!frm.FormCreate()) {
        std::fprintf(stderr, "bench_window_run: the start-up sequence failed\n");
        return 1;
    }
    frm.show();
    // Opening the local page and handling pending events lays the window out before the clock
    // starts, so layout is not part of the measured time.
    frm.ViewPageClick(TMainFrm::tsLocal);
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    // The clock covers only this call to the start button's handler.
    frm.Button1Click(frm.PersonalPage()->StartButton());
    const qint64 ms = clock.elapsed();
    // Row 0 holds the figures of the one address written to LocalSites.
    const TSiteFiguresRow &row = frm.PersonalFigures()->Row(0);
    if (qEnvironmentVariableIsSet("VQ_SCREENSHOT"))
        frm.grab().save(qEnvironmentVariable("VQ_SCREENSHOT"));
    // The first figure is the wall time of the click. The last is what the window itself measured
    // for the transfer.
    std::printf("%lld ms, %lld bytes, %lld ms measured\n", static_cast<long long>(ms), static_cast<long long>(row.bytes),
                static_cast<long long>(row.milliseconds));
    // The service is stopped and given up to 10 s to exit.
    service.terminate();
    service.waitForFinished(10000);
    return 0;
}
