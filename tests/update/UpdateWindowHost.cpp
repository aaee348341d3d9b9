// The program as installed, for the end-to-end update through the window: the real main window
// over the configuration in $VQ_CONFIG_FILE, whose "Check for updates" is clicked with the
// question answered yes (--check); without arguments it is the restarted program and reports
// its version into $VQ_UPDATE_HOST_REPORT.
#include "MainFrm.h"
#include "MainModule.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "VeloquaApplication.h"
#include "ui_MainFrm.h"

#include <QFile>
#include <QTimer>

#include <cstdio>

using namespace vq;

int main(int argc, char **argv)
{
    VeloquaApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 2 && args[1] == QLatin1String("--check")) {
        test::ScriptedPrompts prompts;
        prompts.answerButton(MsgButton::Yes);
        app.setPrompts(&prompts);
        test::FakeAutostart autostart;
        TdmMain dmMain; // as the program: the data files beside it, else in share/veloqua
        TMainFrm frm(prompts, autostart, dmMain, qEnvironmentVariable("VQ_CONFIG_FILE"));
        bool closed = false;
        QObject::connect(&frm, &TMainFrm::closed, &app, [&] {
            closed = true;
            QCoreApplication::quit();
        }, Qt::QueuedConnection);
        if (!frm.FormCreate())
            return 4;
        frm.show();
        QTimer::singleShot(0, &frm, [&] {
            frm.form()->Checkforupdates1->trigger();
            if (!frm.endingProgram())
                QTimer::singleShot(0, &app, [] { QCoreApplication::exit(3); });
        });
        const int rc = app.exec();
        frm.FormDestroy();
        for (const auto &asked : prompts.asked())
            std::printf("asked: %s\n", qPrintable(asked.text));
        return closed ? rc : 3;
    }
    QFile report(qEnvironmentVariable("VQ_UPDATE_HOST_REPORT"));
    if (!report.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    report.write(QByteArray(VQ_UPDATE_HOST_VERSION) + '\n');
    return 0;
}
