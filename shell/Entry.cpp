#include "Entry.h"

#include "Autostart.h"
#include "ColorScheme.h"
#include "Error.h"
#include "MainFrm.h"
#include "MainModule.h"
#include "SingleInstance.h"
#include "TrayIcon.h"
#include "UnixSignals.h"
#include "VeloquaApplication.h"
#include "WidgetPrompts.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QStringList>

#include <cstdio>

namespace vq {

namespace {
Q_LOGGING_CATEGORY(lcInstance, "veloqua.instance", QtWarningMsg)
}

int RunVeloqua(int argc, char **argv)
{
    // The start switch is read before Qt takes its own options out of the command line.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const bool startHidden = TMainFrm::HasStartSwitch(arguments);

    VeloquaApplication app(argc, argv);
    // The desktop entry's name lets a Wayland compositor match the window to its icon.
    QGuiApplication::setDesktopFileName(QLatin1String(platform::kApplicationIconName));
    QApplication::setWindowIcon(platform::ApplicationIcon());
    // Hidden in the tray is a normal state: closing a message box then must not end the program.
    app.setQuitOnLastWindowClosed(false);

    platform::SingleInstance guard;
    switch (guard.claim()) {
    case platform::SingleInstance::Claim::HandedOver:
        qCInfo(lcInstance, "asked the running copy to show its window");
        return 0; // the running copy shows itself; nothing else is created or touched
    case platform::SingleInstance::Claim::Failed:
        std::fprintf(stderr, "veloqua: could not set up the single-instance socket %s; continuing\n",
                     qPrintable(guard.serverPath()));
        break;
    case platform::SingleInstance::Claim::Primary:
        break;
    }

    // Light or dark as the desktop asks, before the first widget exists, and again whenever the
    // desktop changes its mind (unless the environment decides).
    platform::ApplyColorScheme(app, platform::DesktopColorScheme());
    platform::ColorSchemeWatcher schemeWatcher;
    QObject::connect(&schemeWatcher, &platform::ColorSchemeWatcher::desktopChanged, &app,
                     [&app](platform::ColorScheme desktop) {
                         // A desktop without a preference is a light one.
                         const auto asked = desktop == platform::ColorScheme::Dark ? desktop : platform::ColorScheme::Light;
                         platform::ApplyColorScheme(app, platform::ColorSchemeFrom(QProcessEnvironment::systemEnvironment(),
                                                                                  [asked] { return asked; }));
                     });

    platform::WidgetPrompts prompts;
    app.setPrompts(&prompts);
    platform::XdgAutostart autostart;

    TdmMain dmMain;
    TMainFrm MainFrm(prompts, autostart, dmMain);
    QObject::connect(&MainFrm, &TMainFrm::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // Until the start-up has finished, a second start brings forward the dialog the start-up
    // shows (if any), never the window behind it.
    bool startedUp = false;
    QObject::connect(&guard, &platform::SingleInstance::showRequested, &MainFrm, [&MainFrm, &startedUp] {
        if (startedUp) {
            MainFrm.Open1Click();
            qCInfo(lcInstance, "window shown at the request of a second start");
        } else if (QWidget *dialog = QApplication::activeModalWidget()) {
            dialog->show();
            dialog->raise();
            dialog->activateWindow();
            qCInfo(lcInstance, "start-up dialog \"%s\" brought forward at the request of a second start",
                   qPrintable(dialog->windowTitle()));
        } else {
            qCInfo(lcInstance, "a second start arrived during the start-up");
        }
    });

    // A logout or Ctrl-C: after the start-up through the normal closing path; during it, the
    // open dialog closes, no other opens (TerminationRequested) and the rest of the start-up is
    // skipped, so nothing of a window that never appeared is written.
    platform::UnixSignals signals_;
    QObject::connect(&signals_, &platform::UnixSignals::terminationRequested, &MainFrm, [&MainFrm, &startedUp] {
        if (startedUp)
            MainFrm.Exit2Click();
        else
            QCoreApplication::exit(0); // leaves the event loop of every open dialog
    });

    bool created = false;
    try {
        created = MainFrm.FormCreate();
    } catch (const Error &e) {
        if (!platform::TerminationRequested())
            app.reportException(e.message());
        created = true;
    } catch (const std::exception &e) {
        if (!platform::TerminationRequested())
            app.reportException(QString::fromLocal8Bit(e.what()));
        created = true;
    }
    if (platform::TerminationRequested()) {
        qCInfo(lcInstance, "ended during the start-up");
        return 0;
    }
    if (!created)
        return 0;
    startedUp = true;
    if (!startHidden)
        MainFrm.show();
    qCInfo(lcInstance, "started, window %s", startHidden ? "hidden" : "shown");

    const int rc = app.exec();
    try {
        MainFrm.FormDestroy();
    } catch (const Error &e) {
        std::fprintf(stderr, "veloqua: %s\n", qPrintable(e.message()));
    }
    return rc;
}

} // namespace vq
