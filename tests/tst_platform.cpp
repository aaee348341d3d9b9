#include "AtomicFile.h"
#include "Autostart.h"
#include "LoopWaits.h"
#include "SystemProxy.h"
#include "TestEnvironment.h"
#include "TickCount.h"
#include "TrayIcon.h"
#include "WidgetPrompts.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QImage>
#include <QMenu>
#include <QTest>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vq;

class TestPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void proxyUrlToServerValue_data();
    void proxyUrlToServerValue();
    void systemProxyFromEnvironment();
    void autostartEntry();
    void atomicWriteKeepsPermissions();
    void trayIconKeepsItsStateWithoutATray();
    void iconsHaveAPictureForEverySize();
    void tickCountIsMonotonic();
    void loopWaitsCountOnlyRealWaits_data();
    void loopWaitsCountOnlyRealWaits();
    void saveDialogOpensNoFile();
};

void TestPlatform::proxyUrlToServerValue_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("value");
    QTest::newRow("full url") << "http://user:pw@proxy.example:3128/" << "http=proxy.example:3128";
    QTest::newRow("host and port") << "proxy.example:8080" << "http=proxy.example:8080";
    QTest::newRow("host only") << "proxy.example" << "http=proxy.example";
    QTest::newRow("IPv4") << "10.0.0.1:3128" << "http=10.0.0.1:3128";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("no host") << "http://:3128" << "";
}

void TestPlatform::proxyUrlToServerValue()
{
    QFETCH(QString, url);
    QFETCH(QString, value);
    QCOMPARE(platform::ProxyUrlToServerValue(url), value);
}

void TestPlatform::systemProxyFromEnvironment()
{
    const QByteArray lower = qgetenv("http_proxy");
    const QByteArray upper = qgetenv("HTTP_PROXY");
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    QVERIFY(!platform::ReadSystemProxy().enableExists);

    qputenv("HTTP_PROXY", "http://upper.example:1/");
    QCOMPARE(platform::ReadSystemProxy().server, QStringLiteral("http=upper.example:1"));
    qputenv("http_proxy", "lower.example:2"); // the lower-case variable wins, as curl has it
    const platform::SystemProxySettings s = platform::ReadSystemProxy();
    QVERIFY(s.enableExists && s.enabled && s.serverExists);
    QCOMPARE(s.server, QStringLiteral("http=lower.example:2"));

    qputenv("http_proxy", ""); // set but empty: a proxy setting that is switched off
    const platform::SystemProxySettings off = platform::ReadSystemProxy();
    QVERIFY(off.enableExists && !off.enabled && !off.serverExists);

    qputenv("http_proxy", lower);
    qputenv("HTTP_PROXY", upper);
}

void TestPlatform::autostartEntry()
{
    test::TestEnvironment env;
    platform::XdgAutostart autostart;
    QCOMPARE(autostart.entryPath(), env.configHome() + QStringLiteral("/autostart/TavistelVeloqua.desktop"));
    QVERIFY(!autostart.isEnabled());
    autostart.enable(QStringLiteral("/opt/My Apps/veloqua"));
    QVERIFY(autostart.isEnabled());
    QFile entry(autostart.entryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nExec=\"/opt/My Apps/veloqua\" /m\n"));
    autostart.disable();
    QVERIFY(!autostart.isEnabled());
    autostart.disable(); // removing what is not there is fine

    // Characters with a meaning inside a desktop entry's Exec line are escaped.
    QCOMPARE(platform::XdgAutostart::ExecLine(QStringLiteral("/a\"b$c`d\\e%f")),
             QStringLiteral("\"/a\\\"b\\$c\\`d\\\\e%%f\" /m"));
}

void TestPlatform::atomicWriteKeepsPermissions()
{
    test::TestEnvironment env;
    const QString path = env.root() + QStringLiteral("/file.txt");
    QVERIFY(platform::WriteFileAtomically(path, "one").isEmpty());
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    QVERIFY(platform::WriteFileAtomically(path, "two").isEmpty());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("two"));
    // A folder that does not exist gives a reason, not a crash.
    QVERIFY(!platform::WriteFileAtomically(env.root() + QStringLiteral("/missing/x"), "x").isEmpty());
}

void TestPlatform::trayIconKeepsItsStateWithoutATray()
{
    platform::TrayIcon tray;
    QMenu menu;
    tray.setImages(platform::DefaultTrayImages());
    tray.setMenu(&menu);
    tray.setImageIndex(0);
    tray.setHint(QStringLiteral("ping.example: Timeout"));
    tray.setVisible(true);
    QCOMPARE(tray.imageIndex(), 0);
    QCOMPARE(tray.hint(), QStringLiteral("ping.example: Timeout"));
    QVERIFY(tray.isVisible());
    QVERIFY(!tray.isShownInTray()); // the offscreen platform has no tray
    QCOMPARE(platform::DefaultTrayImages().size(), 2);
}

// The pictures are compiled into a static library: a resource the linker dropped, or a file
// missing from the list, gives an empty icon that would only show as a blank tray.
void TestPlatform::iconsHaveAPictureForEverySize()
{
    const QList<QIcon> tray = platform::DefaultTrayImages();
    const QList<QRgb> tints{qRgb(0xd0, 0x20, 0x20), qRgb(0x20, 0xa0, 0x30)};
    for (qsizetype i = 0; i < tray.size(); ++i) {
        for (const int size : {16, 22}) {
            for (const qreal ratio : {1.0, 2.0}) { // an ordinary screen and a high-density one
                const QPixmap pixmap = tray.at(i).pixmap(QSize(size, size), ratio);
                const QImage image = pixmap.toImage();
                // Drawn for this size and density, not scaled from another.
                QCOMPARE(image.size(), QSize(size, size) * ratio);
                QCOMPARE(pixmap.devicePixelRatio(), ratio);
                // Below the hub, where the dial's scale has its gap, it shows its state's colour.
                QCOMPARE(QColor(image.pixel(image.width() / 2, image.height() * 3 / 4)).rgb(), tints.at(i));
            }
        }
    }

    const QIcon program = platform::ApplicationIcon();
    QVERIFY(!program.isNull());
    for (const int size : {16, 48, 256})
        QCOMPARE(program.pixmap(size, size).size(), QSize(size, size));
}

void TestPlatform::tickCountIsMonotonic()
{
    const std::uint32_t a = platform::TickCount();
    QTest::qSleep(20);
    const std::uint32_t b = platform::TickCount();
    QVERIFY(std::uint32_t(b - a) >= 19u);
    QVERIFY(std::uint32_t(b - a) < 5000u);
}

namespace {

// The figures of a thread's event loop as it hears news from another thread: woken by news,
// then busy for 300 ms with news queued (and news that news posts), then woken by news again.
// News is posted 200 ms after its poster starts, time enough for the loop to be waiting.
struct LoopTurns {
    QString dispatcher;
    bool glib = false;
    quint64 woken = 0, first = 0, chained = 0, wokenAgain = 0;
    qint64 busyWoken = -1, busyFirst = -1, busyWokenAgain = -1;
};

LoopTurns WatchLoopTurns()
{
    platform::TLoopWaits waits;
    QEventLoop loop;
    LoopTurns t;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    t.dispatcher = QString::fromLatin1(dispatcher->metaObject()->className());
    t.glib = dispatcher->inherits("QEventDispatcherGlib");
    // As Qt's network thread posts its news.
    std::vector<std::thread> posters;
    posters.reserve(2);
    const auto postLater = [&posters, &loop](std::function<void()> news) {
        posters.emplace_back([&loop, news] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            QMetaObject::invokeMethod(&loop, news, Qt::QueuedConnection);
        });
    };
    const auto queue = [&loop](std::function<void()> news) { QMetaObject::invokeMethod(&loop, news, Qt::QueuedConnection); };
    postLater([&] {
        t.woken = waits.Count();
        t.busyWoken = waits.BusyForUs();
        queue([&] {
            t.first = waits.Count();
            t.busyFirst = waits.BusyForUs();
            queue([&] {
                t.chained = waits.Count();
                postLater([&] {
                    t.wokenAgain = waits.Count();
                    t.busyWokenAgain = waits.BusyForUs();
                    loop.quit();
                });
            });
        });
        QThread::msleep(300);
    });
    loop.exec();
    for (std::thread &poster : posters)
        poster.join();
    return t;
}

} // namespace

void TestPlatform::loopWaitsCountOnlyRealWaits_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("glib");
    QTest::newRow("window's thread") << "main" << true;
    QTest::newRow("thread, GLib loop") << "thread" << true;
    QTest::newRow("thread, Qt's own loop") << "thread" << false;
}

void TestPlatform::loopWaitsCountOnlyRealWaits()
{
    // The system engine times a step only where its news found the thread waiting. GLib's loop
    // announces aboutToBlock on every turn, also with work queued: counted so, news that queued
    // up while the thread was busy looked fresh, and a step of 150 ms read 0.1 ms.
    QFETCH(QString, where);
    QFETCH(bool, glib);
    LoopTurns t;
    if (where == u"main") {
        t = WatchLoopTurns();
    } else {
        // A thread's loop is chosen as the thread starts.
        if (!glib)
            qputenv("QT_NO_GLIB", "1");
        QThread *thread = QThread::create([&t] { t = WatchLoopTurns(); });
        thread->start();
        QVERIFY(thread->wait(10000));
        delete thread;
        qunsetenv("QT_NO_GLIB");
    }
    const QString all = QStringLiteral("%1: waits woken %2, first %3, chained %4, woken again %5; "
                                       "busy woken %6, first %7, woken again %8 us")
                            .arg(t.dispatcher)
                            .arg(t.woken)
                            .arg(t.first)
                            .arg(t.chained)
                            .arg(t.wokenAgain)
                            .arg(t.busyWoken)
                            .arg(t.busyFirst)
                            .arg(t.busyWokenAgain);
    QCOMPARE(t.glib, glib);
    QVERIFY2(t.first == t.woken && t.chained == t.woken, qPrintable(all));
    QVERIFY2(t.wokenAgain > t.chained, qPrintable(all));
    // News that found the loop waiting comes just after its wake; queued news may be as old as
    // the time the thread was busy.
    QVERIFY2(t.busyFirst >= 300000, qPrintable(all));
    QVERIFY2(t.busyWoken < 200000 && t.busyWokenAgain < 200000, qPrintable(all));
}

namespace {

// The names of the files in a folder that were opened since the last call.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &folder)
        : m_fd(inotify_init1(IN_NONBLOCK))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    QStringList opened()
    {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char *p = buffer; p < buffer + n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                if (e->len > 0)
                    names.append(QFile::decodeName(e->name));
                p += sizeof(inotify_event) + e->len;
            }
        }
        return names;
    }

private:
    int m_fd;
};

} // namespace

void TestPlatform::saveDialogOpensNoFile()
{
    // A file whose type only its content tells (a picture without an extension): guessing its
    // icon from the content opens it, as it would open /proc/kmsg and block for good.
    QTemporaryDir dir;
    QFile picture(dir.filePath(QStringLiteral("picture")));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    picture.write(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
    picture.close();
    QVERIFY(QFile(dir.filePath(QStringLiteral("report.html"))).open(QIODevice::WriteOnly));
    OpenWatch watch(dir.path());
    QVERIFY(watch.valid());
    QVERIFY(QFile(picture.fileName()).open(QIODevice::ReadOnly));
    QCOMPARE(watch.opened(), QStringList{"picture"}); // the watch sees an open

    // The listing's icons and types come from the listing.
    platform::ListingIconProvider provider;
    const QFileInfo info(picture.fileName());
    QVERIFY(!provider.icon(info).isNull());
    QCOMPARE(provider.type(info), QStringLiteral("File"));
    QCOMPARE(provider.type(QFileInfo(dir.filePath(QStringLiteral("report.html")))), QStringLiteral("HTML File"));
    QCOMPARE(provider.type(QFileInfo(dir.path())), QStringLiteral("Folder"));
    QCOMPARE(watch.opened(), QStringList());

    // The save dialog, shown over the folder for a while, opens none of its files, and asks
    // nothing about an existing file itself.
    bool seen = false;
    QStringList opened;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        seen = true;
        QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(dynamic_cast<platform::ListingIconProvider *>(dialog->iconProvider()));
        QTest::qWait(1500);
        opened = watch.opened();
        dialog->reject();
    });
    platform::WidgetPrompts prompts;
    SaveFileRequest request;
    request.caption = QStringLiteral("Save As");
    request.folder = dir.path();
    request.filters = {QStringLiteral("All files (*)")};
    QVERIFY(!prompts.saveFile(request));
    QVERIFY(seen);
    QCOMPARE(opened, QStringList());
}

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
