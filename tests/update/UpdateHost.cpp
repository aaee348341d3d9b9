// A stand-in for the program in the end-to-end update test: with --check URL it does what
// "Check for updates" does (the two library calls, the questions answered yes) and ends when
// an update was started; without arguments it reports its version into $VQ_UPDATE_HOST_REPORT,
// which is what the restarted, updated copy does.
#include "ScriptedPrompts.h"
#include "UpdateLibrary.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--check")) {
        vq::test::ScriptedPrompts prompts;
        prompts.answerButton(vq::MsgButton::Yes);
        SetApplicationHandle(0, &prompts);
        const bool started = CheckAndUpdate(args[2].toUtf8().constData(), "Wq5nLt8Hz2Kv");
        SetApplicationHandle(0, nullptr);
        for (const auto &asked : prompts.asked())
            std::printf("asked: %s\n", qPrintable(asked.text));
        return started ? 0 : 3;
    }
    QFile report(qEnvironmentVariable("VQ_UPDATE_HOST_REPORT"));
    if (!report.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    report.write(QByteArray(VQ_UPDATE_HOST_VERSION) + ' ' + args.join(u' ').toUtf8() + '\n');
    return 0;
}
