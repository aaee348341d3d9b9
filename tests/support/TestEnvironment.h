#pragma once

#include "Autostart.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vq::test {

// A scratch home for one test: XDG_CONFIG_HOME and XDG_RUNTIME_DIR point into a temporary
// folder that is removed afterwards, so tests never see the developer's own configuration.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    QString root() const { return m_dir.path(); }
    QString configHome() const;
    QString runtimeDir() const;
    // A fresh configuration file path for a program name.
    QString configFile(const QString &programName = QStringLiteral("veloqua")) const;
    // Writes a configuration file from text (lines joined with "\n").
    void writeConfig(const QString &programName, const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfigHome;
    QByteArray m_oldRuntimeDir;
};

// Autostart held in memory.
class FakeAutostart : public platform::Autostart
{
public:
    bool isEnabled() const override { return enabled; }
    void enable(const QString &path) override
    {
        enabled = true;
        executable = path;
    }
    void disable() override { enabled = false; }

    bool enabled = false;
    QString executable;
};

// Folder of the built executables (build/bin), from the test's environment.
QString BinaryDir();

// What a program of ours printed and how it ended (exitCode -1: it crashed or was killed).
struct ProgramResult {
    int exitCode = -1;
    QString out;
    QString err;
};
// Runs build/bin/<program> with the arguments and waits for it (killed after timeoutMs).
ProgramResult RunProgram(const QString &program, const QStringList &arguments, int timeoutMs = 30000);

// One test function of this test program run again inside namespaces of its own.
struct NamespaceRun {
    bool allowed = false; // the namespaces could be made and the test program started in them
    int exitCode = -1;    // -1: it crashed or did not end in time
    QString output;       // what it printed, both channels
};
// Runs the test function `function` of this program again under `unshare namespaces...` (without
// root, inside a user namespace that maps this user to root), with `variable`=`value` in its
// environment (the function's sign that it is the inner run), after the shell line `setup`, in
// which "$1"... are `setupArguments` and a failure means the system does not allow it.
NamespaceRun RerunInNamespaces(const QStringList &namespaces, const QString &setup, const QStringList &setupArguments,
                               const QString &variable, const QString &value, const QString &function, int timeoutMs);
// The same in a network namespace of its own, whose loopback is up and carries nothing else;
// the inner run has VQ_OWN_NETWORK set (InOwnNetwork).
NamespaceRun RerunInOwnNetwork(const QString &function, int timeoutMs);
bool InOwnNetwork();

} // namespace vq::test
