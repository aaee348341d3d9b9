/*
 * Gives each test a private XDG configuration and runtime folder inside a temporary directory, and
 * restores the previous variables on destruction. RunProgram finds the built programs through
 * BinaryDir and collects their exit code and both output channels. RerunInNamespaces starts this
 * test executable again under unshare, running a single test function after a shell setup step,
 * with a marker variable set. It then judges from the exit code and the output whether the system
 * allowed the namespaces at all. RerunInOwnNetwork is that call with a network namespace whose
 * loopback is brought up.
 */
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace vq::test {

// The old values are captured in the initializer list, before the body replaces them; an unset
// variable is saved as empty.
TestEnvironment::TestEnvironment()
    : m_oldConfigHome(qgetenv("XDG_CONFIG_HOME"))
    , m_oldRuntimeDir(qgetenv("XDG_RUNTIME_DIR"))
{
    QDir().mkpath(configHome());
    QDir().mkpath(runtimeDir());
    // The runtime folder is made owner-only, the mode such a folder is expected to have.
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
}

TestEnvironment::~TestEnvironment()
{
    qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
    qputenv("XDG_RUNTIME_DIR", m_oldRuntimeDir);
}

QString TestEnvironment::configHome() const
{
    return m_dir.path() + QStringLiteral("/config");
}

QString TestEnvironment::runtimeDir() const
{
    return m_dir.path() + QStringLiteral("/run");
}

QString TestEnvironment::configFile(const QString &programName) const
{
    // For example, configFile("veloqua") gives <configHome>/<vendor folder>/veloqua/veloqua.ini;
    // the folder is created so a writer can open the file at once.
    const QString folder = configHome() + QStringLiteral("/Tavistel Utilities/") + programName;
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + programName + QStringLiteral(".ini");
}

void TestEnvironment::writeConfig(const QString &programName, const QByteArray &content) const
{
    QFile file(configFile(programName));
    // A failed write aborts the whole test program through qFatal instead of failing a single
    // check.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(content);
}

QString BinaryDir()
{
    const QString dir = qEnvironmentVariable("VQ_BIN_DIR");
    if (!dir.isEmpty())
        return dir;
    // Without VQ_BIN_DIR, the result is the bin folder next to the test executable's own folder.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
}

ProgramResult RunProgram(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess p;
    p.start(BinaryDir() + QLatin1Char('/') + program, arguments);
    // A program that overruns is killed; the second wait reaps it, so its exit status is a crash
    // and the result is -1.
    if (!p.waitForFinished(timeoutMs))
        p.kill();
    p.waitForFinished(5000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

NamespaceRun RerunInNamespaces(const QStringList &namespaces, const QString &setup, const QStringList &setupArguments,
                               const QString &variable, const QString &value, const QString &function, int timeoutMs)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, value);
    child.setProcessEnvironment(env);
    QStringList arguments = namespaces;
    // Without root, --map-root-user creates a user namespace that maps this user to root, which is
    // what lets the other namespaces be made.
    if (::geteuid() != 0)
        arguments.prepend(QStringLiteral("--map-root-user"));
    // 77: the setup failed, so the system does not let a test do this.
    arguments << QStringLiteral("sh") << QStringLiteral("-c")
              << QStringLiteral("%1 || exit 77; exec \"$0\" %2").arg(setup, function)
              << QCoreApplication::applicationFilePath() << setupArguments;
    // sh -c gets this test binary as $0 and the setup arguments as $1...; if setup succeeds, exec
    // replaces the shell with the test running only `function`.
    child.start(QStringLiteral("unshare"), arguments);
    NamespaceRun run;
    const bool ended = child.waitForFinished(timeoutMs);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    // With merged channels, readAll returns stdout and stderr together, even after a timeout kill.
    run.output = QString::fromLocal8Bit(child.readAll());
    if (!ended)
        run.output += QStringLiteral("\n(did not end within %1 ms)").arg(timeoutMs);
    run.exitCode = ended && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    // unshare itself refused (no user namespaces here) or the setup failed: the test program
    // never started, which its own banner would show.
    run.allowed = run.exitCode != 77 && (run.exitCode == 0 || run.output.contains(QLatin1String("Start testing of")));
    return run;
}

NamespaceRun RerunInOwnNetwork(const QString &function, int timeoutMs)
{
    // A fresh network namespace starts with lo down, hence the setup line; VQ_OWN_NETWORK=1 marks
    // the inner run.
    return RerunInNamespaces({QStringLiteral("--net")}, QStringLiteral("ip link set lo up"), {}, QStringLiteral("VQ_OWN_NETWORK"),
                             QStringLiteral("1"), function, timeoutMs);
}

bool InOwnNetwork()
{
    return !qEnvironmentVariableIsEmpty("VQ_OWN_NETWORK");
}

} // namespace vq::test
