#pragma once

#include "HistoryStore.h"
#include "RunController.h"
#include "SpeedUnits.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QStatusBar;

namespace vq {

class HistoryWindow;
class IPrompts;
class TTestPage;
struct TSession;
namespace platform {
class LinuxLoadCounters;
}
namespace history {
class TRunRecorder;
}

// The main window's part of the run history. Every run of either list, however it was started
// (the buttons, the periodic timer, showing the window), is kept in the history file of the data
// folder: the check of the computer starts with the run's first row and the run is kept when it
// ends, completed or stopped. A run the check marks as disturbed says so in the status bar and
// in the tool tips of its page's totals. "History" of the View menu opens the History window.
class THistoryWiring : public QObject
{
    Q_OBJECT
public:
    // What the history follows and where it reports, all owned by the main window.
    struct Parts {
        TRunController *controller = nullptr;
        const TSession *session = nullptr;
        TTestPage *standardPage = nullptr;
        TTestPage *personalPage = nullptr;
        QStatusBar *statusBar = nullptr;
        IPrompts *prompts = nullptr;
        QWidget *window = nullptr; // the History window's parent
    };

    // The history file is in the data folder; it is opened at the first run or the first look at
    // the History window. When it cannot be, the window works on without it and the status bar
    // says so once. configFileName: where the active profile is read at each run.
    THistoryWiring(const Parts &parts, const QString &dataFolder, const QString &configFileName,
                   QObject *parent = nullptr);
    ~THistoryWiring() override;

    // The history, opened when it was not yet.
    history::THistoryStore &Store();
    // The counters the check of the computer reads, below another root folder than "/" (a test's
    // own network namespace and a quiet processor file).
    void SetLoadCountersRoot(const QString &root);

    // The last run as it was kept (its id -1 when it could not be written); none before a run.
    const std::optional<history::THistoryRun> &LastRun() const { return m_last; }
    // The status bar's mark of a disturbed run; hidden while the last run was not disturbed.
    QLabel *DisturbedMark() const { return m_mark; }

    // "History": the window, made on first use, shown with the active profile for its report.
    HistoryWindow *ShowHistory();
    HistoryWindow *Window() const { return m_window; }
    // The unit of the History view's speeds (the preferences' "Multiplier").
    void SetUnit(const TSpeedUnit &unit);

private:
    bool open();
    void tellOpenProblem();
    void runStarted(TRunKind kind);
    void runEnded(TRunKind kind, int lastRow);
    void showCheck(TTestPage *page, const history::THistoryRun &run);
    TTestPage *page(TRunKind kind) const;
    std::pair<QString, QString> activeProfile() const;

    Parts m_parts;
    QString m_configFileName;
    history::THistoryStore m_store;
    std::unique_ptr<platform::LinuxLoadCounters> m_counters;
    std::unique_ptr<history::TRunRecorder> m_recorder;
    bool m_openFailureTold = false;
    QString m_openMessage; // why the history is not used, or what became of a damaged file; told once
    std::optional<TRunKind> m_recording; // the list whose run is being checked
    std::optional<history::THistoryRun> m_last;
    QLabel *m_mark = nullptr;
    HistoryWindow *m_window = nullptr;
    TSpeedUnit m_unit;
};

} // namespace vq
