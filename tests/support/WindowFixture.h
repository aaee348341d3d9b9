#pragma once

// Header only: the tests that use it link the shell, the support library does not.
#include "ConfigFile.h"
#include "MainFrm.h"
#include "MainModule.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"

#include <memory>

namespace vq::test {

// One main window over a scratch configuration, with scripted prompts and autostart in memory.
// The window exists once open() has written the configuration; FormCreate is the test's to call.
struct WindowFixture {
    // config: the file's text; serverUrl, when given, becomes "ServerURL".
    void open(const QByteArray &config, const QString &serverUrl = QString())
    {
        file = env.configFile();
        env.writeConfig(QStringLiteral("veloqua"), config);
        if (!serverUrl.isEmpty())
            ConfigFile(file).Write(cfg::ServerURL, serverUrl);
        frm = std::make_unique<TMainFrm>(prompts, autostart, dm, file);
    }

    TestEnvironment env;
    ScriptedPrompts prompts;
    FakeAutostart autostart;
    TdmMain dm{BinaryDir()};
    QString file;
    std::unique_ptr<TMainFrm> frm;
};

} // namespace vq::test
