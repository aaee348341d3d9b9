// kestrun: finishes an update of Veloqua once Veloqua has ended. It waits for the program, puts
// the files of the downloaded archive in its place, starts it again and leaves autodel.sh behind
// to remove this copy of itself.
#include "Kestrun.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace vq::kestrun;

namespace {

bool HaveDisplay()
{
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

QString ForReading(const std::string &text)
{
    QString s = QString::fromUtf8(text);
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(u'\r', u'\n');
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    const bool display = HaveDisplay();
    std::unique_ptr<QCoreApplication> app;
    if (display)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);

    KestrunEnvironment env;
    env.ownExecutable = QCoreApplication::applicationFilePath().toStdString();
    env.start = StartDetached;
    env.showMessage = [display](const std::string &text) {
        if (display) {
            QMessageBox::critical(nullptr, QString::fromLatin1(kMessageCaption), ForReading(text));
        } else {
            std::fprintf(stderr, "%s: %s\n", kMessageCaption, qPrintable(ForReading(text)));
            std::fflush(stderr);
        }
    };

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return RunKestrun(args, env);
}
