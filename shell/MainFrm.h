#pragma once

#include "ComparePageContext.h"
#include "ReportPages.h"
#include "Session.h"
#include "Skin.h"
#include "SpeedDisplays.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace Ui {
class TMainFrm;
}

namespace vq {

class ConfigFile;
class CurrentComparePage;
class TBusyFeedback;
class DataModuleLookups;
class IProfileDialogs;
class IProfileLookups;
class IPrompts;
class PeriodComparePage;
class SoapProfileService;
class TCentralService;
class TFittingTabs;
class TFrmSettings;
class THistoryWiring;
class TPeriodicSpread;
class TPingMonitor;
class TPingPage;
class TPreferences;
class TQuickComparePage;
class TRunController;
class TRunFigures;
class TTestPage;
class TSystemInfoPage;
class TSystemInfoReport;
class TdmMain;
class TKeloMeter;
class TTestRunner;
class UserProfiles;
class WidgetProfileDialogs;
class HelpRouter;
struct TStandardRunResult;
namespace platform {
class Autostart;
class ComputerInfo;
class HostFacilities;
class TrayIcon;
} // namespace platform

// The main window: a view over the program's state and the hub that the test runner, the
// service client, the comparisons and the diagnostics report into.
class TMainFrm : public QMainWindow
{
    Q_OBJECT
public:
    // Page indexes of PageControl1 (also the Tag of the View menu items).
    enum Page { tsGlobal, tsLocal, tsQuickCompare, tsPeriod, tsCurrent, tsPing, tsSysInfo, TabSheet3 };
    // The system commands the window distinguishes.
    enum class SysCommand { Minimize, Close, Other };

    // dmMain: the data module, created before the window. configFileName: the configuration
    // file; empty means ConfigFileName().
    TMainFrm(IPrompts &prompts, platform::Autostart &autostart, TdmMain &dmMain,
             const QString &configFileName = QString(), QWidget *parent = nullptr);
    ~TMainFrm() override;

    // The start-up sequence. Returns false when the program has to end without showing its
    // window; the entry routine decides whether the window is shown.
    bool FormCreate();
    // Each time the window becomes visible.
    void FormShow();
    // Shut-down: writes the window placement and the settings that are kept on exit.
    void FormDestroy();

    // What the start-up uses besides the service; each may be set before FormCreate (tests pass
    // their own). The profile dialogs default to the program's modal dialogs, the computer and
    // its facilities (adapters, time zone, system proxy) to this one's, the reverse lookup of the
    // profile messages to the resolver (HostNamesOfAddresses).
    void setProfileDialogs(IProfileDialogs *dialogs);
    void setComputerInfo(const platform::ComputerInfo *computer);
    void setHostFacilities(const platform::HostFacilities *facilities);
    void setHostNameLookup(std::function<QString(const QString &)> lookup);
    // Registration, the profile records and the profile check; exists from FormCreate on.
    UserProfiles *Profiles() const { return m_profiles.get(); }
    // The central service; exists from FormCreate on.
    TCentralService *Central() const { return m_central.get(); }
    // The session: the user, the active profile and the settings the program follows.
    TSession &Session() const { return *m_session; }
    // The two test pages with their figures, and the state of the runs.
    TTestPage *StandardPage() const { return m_standardPage; }
    TTestPage *PersonalPage() const { return m_personalPage; }
    TRunFigures *StandardFigures() const;
    TRunFigures *PersonalFigures() const;
    TRunController *RunController() const { return m_runController; }
    TQuickComparePage *QuickComparePage() const;
    // The two chart pages.
    PeriodComparePage *PeriodPage() const { return m_periodPage; }
    CurrentComparePage *CurrentPage() const { return m_currentPage; }
    // The "Ping" page and its monitor (Timer2 is the monitor's timer).
    TPingPage *PingPage() const { return m_pingPage; }
    TPingMonitor *PingMonitor() const { return m_pingMonitor; }
    // The "System Information" report (the page's lines) and its page.
    TSystemInfoReport *SystemInfo() const { return m_systemInfo; }
    TSystemInfoPage *SystemInfoPage() const { return m_systemInfoPage; }
    // The run history (every run kept, the History window) and the spread of periodic runs.
    THistoryWiring *History() const { return m_history; }
    TPeriodicSpread *PeriodicSpread() const { return m_periodicSpread; }

    // Whether the active profile fits the current external address, possibly after the user
    // chose or made another one. False when the service could not be reached, or the user
    // refused to choose a profile (the program is then ending). A fault that the service
    // reports passes through (ERemotableException).
    bool CheckProfile();
    // "Edit profile...": the active profile in the profile editor, stored on OK.
    void Editprofile1Click();
    // The result upload of a standard run that reached its last row, and the hand-over of its
    // speed to "Quick compare". A failure of the service ends the upload with an exception
    // that StartRun reports once the run has ended.
    void UploadResults(const TStandardRunResult &result);
    // "Get data" of "Quick compare": the average of the others that the page's selectors choose.
    void Button5Click();

    // Minimize always hides to the tray; Close hides only with "CloseMinimize", else ends.
    void WMSysCommand(SysCommand command);

    // "Print..." and "Save...": what the active page shows, printed or written to a file. Errors
    // pass on to the application's handler.
    void Print1Click();
    void Save1Click();
    // What the active page offers to them (the page answers): its list with the totals, the
    // system information or a chart; nothing on the other pages. forSave: the ping log's saved
    // title.
    reports::PageContent ReportContent(bool forSave) const;

    void Open1Click();
    void Refresh1Click();
    void Exit1Click();
    void Exit2Click();
    void ViewPageClick(int tag);
    void PageControl1Change();
    void Timer1Timer();
    void Preferences1Click();
    // The Help menu: the About box, the help's contents, and the update check (which ends the
    // program when an update is under way, whatever "CloseMinimize" says).
    void About1Click();
    void Contents1Click();
    void Checkforupdates1Click();
    // The two halves of Preferences1Click around the modal dialog: hand in the values that
    // follow the running program, and apply the values the user confirmed.
    void PreparePreferences();
    void ApplyPreferences();

    void SetRefreshInterval(int index);
    void FillStandardList();
    // Rebuilds the personal list from the preferences' sites. Asked for during a run, the
    // rebuild is deferred to the run's end (the run controller keeps it back).
    void FillPersonalList();

    // The test pages. Button1Click handles "Start tests"/"Stop tests" of both pages.
    void Button1Click(QPushButton *Sender);
    // Starts a standard run; does nothing while a run is in progress. An automatic run that the
    // service cannot serve waits quietly for its next turn.
    void StartRun(bool automatic);
    // Switches every speed display to the unit of the session's FMultiplier.
    void ApplyUnits();
    // A speed label and its dial showing a figure held elsewhere (whole bytes per second);
    // ApplyUnits redraws every registered pair, in the order of registration.
    void RegisterSpeedDisplay(QLabel *label, TKeloMeter *dial, TSpeedDisplays::Source speed);
    // The runner shared with the headless program; its hooks take the standard run's service
    // steps. It owns the download inactivity watchdog.
    TTestRunner *Runner() const { return m_runner; }
    void UpdateChartLineWidths();
    void SetSkinActive(bool active);
    bool SkinActive() const { return m_skin.Active(); }

    // Splits a proxy server value ("http=host:port;ftp=...") into the server and port of its
    // "http" entry (SplitProxyServer).
    static std::pair<QString, QString> SplitIEProxy(const QString &proxyServer);
    // The start switch: the first parameter begins with "-" or "/" followed by "m" or "M".
    static bool HasStartSwitch(const QStringList &arguments);
    // Window bounds for the "Position" section, with the centred defaults (StoredPlacement).
    static QRect Placement(const ConfigFile &config, const QSize &screen);

    QString configFileName() const { return m_configFileName; }
    QString dataFolder() const;
    bool endingProgram() const { return m_exitRequested; }

    // Components.
    QTimer *Timer1 = nullptr; // periodic standard test
    QTimer *Timer2 = nullptr; // ping monitor
    platform::TrayIcon *TrayIcon1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    TFrmSettings *FrmSettings = nullptr; // the preferences dialog, created at start-up
    HelpRouter *HelpRouter1 = nullptr;   // the help, F1 included; its file is set at start-up
    TdmMain &dmMain;
    Ui::TMainFrm *form() const { return ui.get(); }

    // FCurrentRow, FSiteBytes, FStartTick, FStopRequested, FSiteTime, FTestKind and FTimedOut
    // live in the runner (Runner()), which the headless program shares; FPendingRequest lives
    // in the central service (Central()); the rest of the program's state in the session.

Q_SIGNALS:
    // A standard run is due (periodic timer, or showing the window with "RefreshInterval" 5);
    // automatic is true for those.
    void runRequested(bool automatic);
    // The window was closed for good: the program ends.
    void closed();
    // A table reached its dataset (from the service or, for the ISPs, from the cache): the
    // comparison pages refill their lists and charts from it.
    void ispTableLoaded();
    void periodTableLoaded();
    void myVeloquaTableLoaded();
    void currentTableLoaded();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool userAndProfile();
    void startRun(bool automatic, bool personal);
    void terminateProgram();
    const platform::ComputerInfo &computer() const;
    void createTrayMenu();
    void connectMenus();
    void connectCentral();
    void createComparePages();
    TComparePageContext compareContext();
    void createTestPages();

    std::unique_ptr<Ui::TMainFrm> ui;
    IPrompts &m_prompts;
    platform::Autostart &m_autostart;
    QString m_configFileName;
    bool m_exitRequested = false;
    TSkin m_skin;

    std::unique_ptr<TSession> m_session;
    TTestRunner *m_runner = nullptr;
    TTestPage *m_standardPage = nullptr;
    TTestPage *m_personalPage = nullptr;
    TRunController *m_runController = nullptr;
    TSpeedDisplays m_speedDisplays;
    TFittingTabs *m_fittingTabs = nullptr;

    std::unique_ptr<DataModuleLookups> m_lookups;
    std::unique_ptr<WidgetProfileDialogs> m_widgetDialogs;
    IProfileDialogs *m_dialogs = nullptr;
    std::unique_ptr<platform::ComputerInfo> m_ownComputer;
    const platform::ComputerInfo *m_computer = nullptr;
    std::unique_ptr<platform::HostFacilities> m_ownFacilities;
    const platform::HostFacilities *m_facilities = nullptr;
    std::function<QString(const QString &)> m_hostNameLookup;
    std::unique_ptr<TCentralService> m_central;
    PeriodComparePage *m_periodPage = nullptr;
    CurrentComparePage *m_currentPage = nullptr;
    std::unique_ptr<SoapProfileService> m_profileService;
    std::unique_ptr<UserProfiles> m_profiles;
    std::unique_ptr<TPreferences> m_preferences; // from FormCreate on, with FrmSettings
    TBusyFeedback *m_busy = nullptr;
    // The diagnostics pages.
    TPingMonitor *m_pingMonitor = nullptr;
    TPingPage *m_pingPage = nullptr;
    TSystemInfoReport *m_systemInfo = nullptr;
    TSystemInfoPage *m_systemInfoPage = nullptr;
    THistoryWiring *m_history = nullptr;
    TPeriodicSpread *m_periodicSpread = nullptr;
};

} // namespace vq
