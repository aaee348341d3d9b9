#include "MainFrm.h"

#include "ui_MainFrm.h"

#include "AboutBox.h"
#include "AppPaths.h"
#include "Autostart.h"
#include "BusyFeedback.h"
#include "CentralService.h"
#include "ComparisonChart.h"
#include "ComparisonQueries.h"
#include "ComputerInfo.h"
#include "ConfigFile.h"
#include "CurrentComparePage.h"
#include "DataModuleLookups.h"
#include "DateTimeText.h"
#include "FittingTabs.h"
#include "HelpRouter.h"
#include "HistoryWiring.h"
#include "HostFacilities.h"
#include "KeloMeter.h"
#include "PageReports.h"
#include "PeriodicSpread.h"
#include "MainModule.h"
#include "PeriodComparePage.h"
#include "PingMonitor.h"
#include "PingPage.h"
#include "Preferences.h"
#include "RefreshSchedule.h"
#include "RunConfig.h"
#include "RunController.h"
#include "Prompts.h"
#include "QuickCompare.h"
#include "QuickComparePage.h"
#include "ResultUpload.h"
#include "RunFigures.h"
#include "Session.h"
#include "Settings.h"
#include "SoapProfileService.h"
#include "SpeedUnits.h"
#include "SystemFacts.h"
#include "SystemInfoPage.h"
#include "SystemInfoReport.h"
#include "TestPage.h"
#include "TestRunner.h"
#include "TrayIcon.h"
#include "UnixSignals.h"
#include "UpdateCheck.h"
#include "UserProfiles.h"
#include "WidgetProfileDialogs.h"
#include "WindowPlacement.h"
#include "wsVeloqua.h"

#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

namespace vq {

namespace {

// Help context of each page of PageControl1 (0: none).
constexpr int kPageHelpContexts[] = {300, 400, 500, 500, 500, 600, 700, 0};

// The service failed during the upload of a standard run; reported once the run has ended.
class EResultUploadFailed : public Error
{
public:
    using Error::Error;
};

const QString kRunServiceError = QStringLiteral("Error connecting to the server.");

} // namespace

TMainFrm::TMainFrm(IPrompts &prompts, platform::Autostart &autostart, TdmMain &dmMain,
                   const QString &configFileName, QWidget *parent)
    : QMainWindow(parent)
    , dmMain(dmMain)
    , ui(std::make_unique<Ui::TMainFrm>())
    , m_prompts(prompts)
    , m_autostart(autostart)
    , m_configFileName(configFileName.isEmpty() ? ConfigFileName() : configFileName)
    , m_session(std::make_unique<TSession>())
{
    ui->setupUi(this);
    m_runner = new TTestRunner(this);
    m_runner->setObjectName(QStringLiteral("HttpCli1"));
    createTestPages();
    for (int i = 0; i < ui->PageControl1->count(); ++i)
        ui->PageControl1->widget(i)->setProperty("helpContext", kPageHelpContexts[i]);
    ui->PageControl1->setTabVisible(TabSheet3, false);
    createComparePages();

    // Every tab stays visible at the default size: the tab captions shorten rather than scroll.
    m_fittingTabs = new TFittingTabs(ui->PageControl1);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kRefreshFirstInterval);
    // The ping monitor owns Timer2 (running from now on, 60000 ms until the settings say more).
    m_pingMonitor = new TPingMonitor(this);
    m_pingMonitor->setObjectName(QStringLiteral("PingMonitor"));
    Timer2 = m_pingMonitor->timer();
    m_pingPage = new TPingPage(m_pingMonitor, ui->tsPing);
    ui->tsPingLayout->addWidget(m_pingPage);
    connect(Timer1, &QTimer::timeout, this, &TMainFrm::Timer1Timer);
    m_runner->setStandardRunCompleted([this](const TStandardRunResult &result) { UploadResults(result); });

    m_lookups = std::make_unique<DataModuleLookups>(dmMain);
    m_widgetDialogs = std::make_unique<WidgetProfileDialogs>(m_prompts, *m_lookups, this);
    m_dialogs = m_widgetDialogs.get();
    m_ownComputer = std::make_unique<platform::LinuxComputerInfo>();
    m_computer = m_ownComputer.get();
    m_ownFacilities = std::make_unique<platform::LinuxHostFacilities>();
    m_facilities = m_ownFacilities.get();

    TrayIcon1 = new platform::TrayIcon(this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setImages(platform::DefaultTrayImages());
    TrayIcon1->setHint(QStringLiteral("Refreshing data"));
    createTrayMenu();
    connect(TrayIcon1, &platform::TrayIcon::doubleClicked, this, &TMainFrm::Open1Click);
    m_pingPage->connectTray(TrayIcon1);
    // The window's part of a run, and of a slow service call once the service exists.
    m_busy = new TBusyFeedback(*ui->StatusBar1, *TrayIcon1, this);
    m_busy->FollowRuns(*m_runController);

    // The report is built once, from the facts of that moment and the adapters read at start-up,
    // which it then lets go.
    m_systemInfo = new TSystemInfoReport(
        [this] {
            return GatherSystemFacts(computer(), platform::LinuxSystemFacts(), m_session->FTimeZoneBias, m_session->FAdapters);
        },
        this);
    connect(m_systemInfo, &TSystemInfoReport::built, this, [this] { m_session->FAdapters.clear(); });
    m_systemInfoPage = new TSystemInfoPage(ui->tsSysInfo);
    m_systemInfoPage->setModel(m_systemInfo->model());
    ui->tsSysInfoLayout->addWidget(m_systemInfoPage);

    HelpRouter1 = new HelpRouter(&m_prompts, this);
    HelpRouter1->setObjectName(QStringLiteral("HelpRouter1"));
    HelpRouter1->installF1();

    // Every run is kept in the history beside the caches; a periodic run starts a little after
    // its interval began.
    m_history = new THistoryWiring({m_runController, m_session.get(), m_standardPage, m_personalPage, ui->StatusBar1,
                                    &m_prompts, this},
                                   dataFolder(), m_configFileName, this);
    m_periodicSpread = new TPeriodicSpread(this);
    connect(m_periodicSpread, &TPeriodicSpread::due, this, [this] { Q_EMIT runRequested(true); });
    connect(ui->History1, &QAction::triggered, m_history, &THistoryWiring::ShowHistory);

    connectMenus();
}

TMainFrm::~TMainFrm() = default;

void TMainFrm::createTestPages()
{
    // The two test pages open the window, each with its list's figures; the run controller
    // feeds the list under test and the pages follow it.
    m_standardPage = new TTestPage(TRunKind::Standard);
    m_personalPage = new TTestPage(TRunKind::Personal);
    ui->PageControl1->insertTab(tsGlobal, m_standardPage, QStringLiteral("Standard tests"));
    ui->PageControl1->insertTab(tsLocal, m_personalPage, QStringLiteral("Personal tests"));
    ui->PageControl1->setCurrentIndex(tsGlobal);
    m_runController = new TRunController(*m_runner, *m_session, *m_standardPage->Figures(), *m_personalPage->Figures(), this);
    m_runController->setProfileGate([this] {
        try {
            if (CheckProfile())
                return TGateAnswer::Passed;
            return m_profiles && m_profiles->LastFailure() == UserProfiles::Failure::ServiceUnreachable
                       ? TGateAnswer::ServiceFailed
                       : TGateAnswer::Closed;
        } catch (const ERemotableException &) {
            return TGateAnswer::ServiceFailed;
        }
    });
    for (TTestPage *page : {m_standardPage, m_personalPage}) {
        page->Follow(*m_runController);
        connect(page, &TTestPage::startStopClicked, this, [this, page] { Button1Click(page->StartButton()); });
        RegisterSpeedDisplay(page->SpeedValue(), page->Dial(), [page] { return page->Figures()->Speed(); });
    }
    connect(m_personalPage, &TTestPage::configureClicked, this, &TMainFrm::Preferences1Click);
}

TRunFigures *TMainFrm::StandardFigures() const
{
    return m_standardPage->Figures();
}

TRunFigures *TMainFrm::PersonalFigures() const
{
    return m_personalPage->Figures();
}

void TMainFrm::createTrayMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(ui->Open1);
    PopupMenu1->addAction(ui->Refresh1);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(ui->Exit1);
    QFont bold = ui->Open1->font();
    bold.setBold(true); // the default item
    ui->Open1->setFont(bold);
    PopupMenu1->setDefaultAction(ui->Open1);
    TrayIcon1->setMenu(PopupMenu1);
}

void TMainFrm::connectMenus()
{
    connect(ui->Open1, &QAction::triggered, this, &TMainFrm::Open1Click);
    connect(ui->Refresh1, &QAction::triggered, this, &TMainFrm::Refresh1Click);
    connect(ui->Exit1, &QAction::triggered, this, &TMainFrm::Exit1Click);
    connect(ui->Exit2, &QAction::triggered, this, &TMainFrm::Exit2Click);
    connect(ui->Save1, &QAction::triggered, this, &TMainFrm::Save1Click);
    connect(ui->Print1, &QAction::triggered, this, &TMainFrm::Print1Click);
    connect(ui->Preferences1, &QAction::triggered, this, &TMainFrm::Preferences1Click);
    connect(ui->Editprofile1, &QAction::triggered, this, &TMainFrm::Editprofile1Click);
    connect(ui->About1, &QAction::triggered, this, &TMainFrm::About1Click);
    connect(ui->Contents1, &QAction::triggered, this, &TMainFrm::Contents1Click);
    connect(ui->Checkforupdates1, &QAction::triggered, this, &TMainFrm::Checkforupdates1Click);
    connect(ui->tsQuickCompare, &TQuickComparePage::getDataClicked, this, &TMainFrm::Button5Click);
    // Queued: a run asked for while the window is being shown starts once it is on screen.
    connect(this, &TMainFrm::runRequested, this, &TMainFrm::StartRun, Qt::QueuedConnection);
    for (QAction *view : {ui->Standardtests1, ui->Personaltests1, ui->Quickcompare1, ui->Periodcomparisons1,
                          ui->Currentcomparisons1, ui->Ping1, ui->Systeminformation1}) {
        connect(view, &QAction::triggered, this, [this, view] { ViewPageClick(view->property("tag").toInt()); });
    }
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, &TMainFrm::PageControl1Change);
}

QString TMainFrm::dataFolder() const
{
    return QFileInfo(m_configFileName).absolutePath();
}

bool TMainFrm::HasStartSwitch(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return false;
    const QString &first = arguments.constFirst();
    return first.size() >= 2 && (first.at(0) == u'-' || first.at(0) == u'/')
           && (first.at(1) == u'm' || first.at(1) == u'M');
}

std::pair<QString, QString> TMainFrm::SplitIEProxy(const QString &proxyServer)
{
    return SplitProxyServer(proxyServer);
}

QRect TMainFrm::Placement(const ConfigFile &config, const QSize &screen)
{
    return StoredPlacement(config, screen);
}

bool TMainFrm::FormCreate()
{
    // The developer page shows its tab only under a debugger.
    ui->PageControl1->setTabVisible(TabSheet3, m_facilities->DebuggerPresent());
    m_fittingTabs->refit();

    // The time-zone bias of today (daylight saving applied) and the network adapters.
    TSession &session = *m_session;
    session.FTimeZoneBias = m_facilities->TimeZoneBias();
    session.FAdapters = m_facilities->Adapters();
    session.FMacAddress = platform::FirstAdapterMacAddress(session.FAdapters);

    FrmSettings = new TFrmSettings(m_prompts, m_autostart, this);
    FrmSettings->setObjectName(QStringLiteral("FrmSettings"));
    HelpRouter1->setHelpFile(platform::DataFile(QStringLiteral("veloqua.qhc")));

    ConfigFile config(m_configFileName);
    FrmSettings->FormCreate(config);
    m_preferences = std::make_unique<TPreferences>(
        *FrmSettings, session, m_autostart,
        TPreferences::Actions{[this](bool on) { SetSkinActive(on); }, [this] { UpdateChartLineWidths(); },
                              [this] { ApplyUnits(); }, [this] { FillPersonalList(); },
                              [this](int index) { SetRefreshInterval(index); }});

    // The run settings; the proxy may first be copied from the system's.
    session.ApplyRunConfig(ReadRunConfig(config));
    m_preferences->LoadProxy(config, *m_facilities);

    // The service client, its response hook, the external address and the reference data.
    session.FExternalAddress.clear();
    m_central = std::make_unique<TCentralService>(dmMain, config.Read(cfg::ServerURL), dataFolder());
    connectCentral();
    m_periodPage->Attach(*m_central);
    m_currentPage->Attach(*m_central);
    m_profileService = std::make_unique<SoapProfileService>(m_central->Soap(), m_central->FPendingRequest);
    m_profiles = std::make_unique<UserProfiles>(session, *m_profileService, *m_dialogs, m_prompts, computer(),
                                                m_configFileName);
    m_profiles->setTerminate([this] { terminateProgram(); });
    if (m_hostNameLookup)
        m_profiles->setHostNameLookup(m_hostNameLookup);
    bool refreshed = false;
    {
        // Whatever the service did: the external address's lookups start, or the report is
        // built at once when there is no address to look up.
        const auto lookups = qScopeGuard([&] {
            if (platform::TerminationRequested())
                return;
            m_systemInfo->chain()->setWhoisServer(config.Read(cfg::WhoisServer));
            m_systemInfo->Start(m_session->FExternalAddress);
        });
        refreshed = m_central->RefreshReferenceData(config, m_prompts, session.FExternalAddress);
    }
    if (!refreshed || platform::TerminationRequested())
        return false;

    RestorePlacement(*this, config);

    session.FCloseMinimize = config.Read(cfg::CloseMinimize);
    session.FCharts3D = config.Read(cfg::ThreeDCharts);
    UpdateChartLineWidths();

    ApplyUnits();

    SetSkinActive(config.Read(cfg::UseSkin));

    m_pingMonitor->ReadSettings(config);

    FillStandardList();
    m_runController->SetPersonalSites(config.ReadSection(QLatin1String(cfg::section::LocalSites)));

    // A logout during the start-up skips the rest of it.
    if (!userAndProfile() || platform::TerminationRequested())
        return false;

    m_busy->StartUpFinished();
    TrayIcon1->setVisible(true);
    m_pingPage->StartUpPing(TrayIcon1); // a first ping, or the green icon and "Veloqua"

    ui->PageControl1->setCurrentIndex(tsGlobal);
    return true;
}

void TMainFrm::connectCentral()
{
    m_busy->FollowService(*m_central);
    connect(m_central.get(), &TCentralService::responseArrived, this, [this](TPendingTable table, const QByteArray &response) {
        if (table == TPendingTable::Isps || table == TPendingTable::MyVeloqua)
            ui->Memo1->setPlainText(QString::fromUtf8(response));
    });
    connect(m_central.get(), &TCentralService::tableFilled, this, [this](TPendingTable table) {
        switch (table) {
        case TPendingTable::Sites:
            FillStandardList();
            break;
        case TPendingTable::Isps:
            Q_EMIT ispTableLoaded();
            break;
        case TPendingTable::Veloqua:
            Q_EMIT periodTableLoaded();
            break;
        case TPendingTable::MyVeloqua:
            Q_EMIT myVeloquaTableLoaded();
            break;
        case TPendingTable::Current:
            Q_EMIT currentTableLoaded();
            break;
        default:
            break;
        }
    });
}

void TMainFrm::setProfileDialogs(IProfileDialogs *dialogs)
{
    m_dialogs = dialogs ? dialogs : m_widgetDialogs.get();
}

void TMainFrm::setComputerInfo(const platform::ComputerInfo *computer)
{
    m_computer = computer ? computer : m_ownComputer.get();
}

void TMainFrm::setHostNameLookup(std::function<QString(const QString &)> lookup)
{
    m_hostNameLookup = std::move(lookup);
    if (m_profiles && m_hostNameLookup)
        m_profiles->setHostNameLookup(m_hostNameLookup);
}

void TMainFrm::setHostFacilities(const platform::HostFacilities *facilities)
{
    m_facilities = facilities ? facilities : m_ownFacilities.get();
}

const platform::ComputerInfo &TMainFrm::computer() const
{
    return *m_computer;
}

void TMainFrm::terminateProgram()
{
    // The window is not shown (again) and the program ends; during the start-up FormCreate
    // reports it by returning false.
    if (m_exitRequested)
        return;
    m_exitRequested = true;
    close();
}

bool TMainFrm::userAndProfile()
{
    // Registration on the first run, else the check of the active profile; each failure has
    // been explained to the user by the time StartUp returns false.
    try {
        return m_profiles->StartUp();
    } catch (const ERemotableException &e) {
        // The service refused the registration or the check: without a user and a profile that
        // the service knows nothing can be measured or compared, so the program ends here as
        // it does when the service cannot be reached.
        m_prompts.error(QStringLiteral("The server refused the request: %1\r\nVeloqua will terminate").arg(e.message()));
        terminateProgram();
        return false;
    }
}

bool TMainFrm::CheckProfile()
{
    return m_profiles && m_profiles->CheckProfile();
}

void TMainFrm::Editprofile1Click()
{
    if (m_profiles)
        m_profiles->EditProfile();
}

void TMainFrm::UploadResults(const TStandardRunResult &result)
{
    m_session->FLastStandardSpeed = result.bytesPerSecond;
    try {
        UploadStandardRun(m_central->Soap(), m_central->FPendingRequest, m_session->FProfileId, result, computer());
    } catch (const ESOAPHTTPException &e) {
        throw EResultUploadFailed(e.message());
    } catch (const ERemotableException &e) {
        throw EResultUploadFailed(e.message());
    }
    // "Quick compare" takes the result over.
    ui->tsQuickCompare->SetOwnSpeed(m_session->FLastStandardSpeed);
}

TQuickComparePage *TMainFrm::QuickComparePage() const
{
    return ui->tsQuickCompare;
}

void TMainFrm::Button5Click()
{
    const QString area = ui->tsQuickCompare->Area();
    const QString period = ui->tsQuickCompare->Period();
    GetData(compareContext(), [&](TCentralService &central, int profileId) {
        ui->tsQuickCompare->SetAverage(GetQuickCompareAverage(central.Soap(), central.FPendingRequest, profileId, area, period));
    });
}

void TMainFrm::FillStandardList()
{
    m_standardPage->Figures()->SetSites(StandardSiteRows(*dmMain.cdsSites));
}

void TMainFrm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TMainFrm::FormShow()
{
    const int refresh = ConfigFile(m_configFileName).Read(cfg::RefreshInterval);
    if (refresh == kRefreshAtShowing) {
        Q_EMIT runRequested(true);
        if (FrmSettings)
            FrmSettings->ShowRefreshInterval(refresh); // the preferences show what is stored
    } else {
        SetRefreshInterval(refresh);
    }
    // The personal list follows the preferences' sites. When they are the sites it already
    // shows, the rows are left alone, so opening the window from the tray keeps the figures of
    // the last personal run on screen.
    if (FrmSettings && m_personalPage->Figures()->Captions() != FrmSettings->Sites())
        FillPersonalList();
}

void TMainFrm::SetRefreshInterval(int index)
{
    ArmRefreshTimer(*Timer1, index);
    if (!Timer1->isActive())
        m_periodicSpread->Cancel(); // a run still waiting for its moment does not start either
    if (FrmSettings)
        FrmSettings->ShowRefreshInterval(index);
}

void TMainFrm::Timer1Timer()
{
    m_periodicSpread->IntervalBegan(std::chrono::milliseconds(Timer1->interval()));
}

void TMainFrm::WMSysCommand(SysCommand command)
{
    switch (command) {
    case SysCommand::Minimize:
        // Minimizing always sends the program to the tray.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hide();
        break;
    case SysCommand::Close:
        close(); // closeEvent decides between hiding and ending
        break;
    case SysCommand::Other:
        break;
    }
}

void TMainFrm::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The desktop turned light or dark while the window was open: the skin follows.
    if (event->type() == QEvent::PaletteChange && m_skin.Outdated())
        QTimer::singleShot(0, this, [this] { SetSkinActive(m_skin.Active()); });
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        // Hide once the window manager has finished minimizing.
        QTimer::singleShot(0, this, [this] {
            if (windowState() & Qt::WindowMinimized)
                WMSysCommand(SysCommand::Minimize);
        });
    }
}

void TMainFrm::closeEvent(QCloseEvent *event)
{
    // The title bar's close button is the only path that "CloseMinimize" turns into hiding.
    if (!m_exitRequested && m_session->FCloseMinimize) {
        event->ignore();
        hide();
        return;
    }
    m_exitRequested = true;
    event->accept();
    if (m_runner->Running())
        m_runner->Stop(); // the download in progress ends; the run does not go on
    Q_EMIT closed();
}

void TMainFrm::Open1Click()
{
    if (isVisible()) {
        if (windowState() & Qt::WindowMinimized)
            setWindowState(windowState() & ~Qt::WindowMinimized);
    } else {
        show();
    }
    raise();
    activateWindow();
}

void TMainFrm::Refresh1Click()
{
    m_pingMonitor->Timer2Timer();
}

void TMainFrm::About1Click()
{
    TAboutBox AboutBox(this);
    AboutBox.exec();
}

void TMainFrm::Contents1Click()
{
    HelpRouter1->showContents();
}

void TMainFrm::Checkforupdates1Click()
{
    const QString service = m_central && !m_central->URL().isEmpty() ? m_central->URL() : DefaultServiceEndpoint();
    if (CheckForUpdates(this, &m_prompts, UpdateDescriptionUrl(service)))
        Exit2Click(); // the update finisher waits for this program to end
}

void TMainFrm::Exit1Click()
{
    Exit2Click(); // the tray's "Exit" is File "Exit"
}

void TMainFrm::Exit2Click()
{
    m_exitRequested = true;
    close();
}

void TMainFrm::ViewPageClick(int tag)
{
    ui->PageControl1->setCurrentIndex(tag);
    PageControl1Change();
}

reports::PageContent TMainFrm::ReportContent(bool forSave) const
{
    const TReportingPage *page = TReportingPage::OfTab(ui->PageControl1->currentWidget());
    return page ? page->ReportContent(forSave) : reports::PageContent();
}

void TMainFrm::Print1Click()
{
    QPrinter printer(QPrinter::HighResolution);
    reports::PrintPageContent(m_prompts, printer, ReportContent(false));
}

void TMainFrm::Save1Click()
{
    reports::SavePageContent(m_prompts, ReportContent(true));
}

void TMainFrm::PageControl1Change()
{
    // Only a page with something to print or save offers it.
    TReportingPage *page = TReportingPage::OfTab(ui->PageControl1->currentWidget());
    ui->Save1->setEnabled(page);
    ui->Print1->setEnabled(page);
    if (page)
        page->PageActivated();
}

void TMainFrm::UpdateChartLineWidths()
{
    // Each page sets its chart's look and, on the period chart, the line widths that go with it.
    m_periodPage->Set3DCharts(m_session->FCharts3D);
    m_currentPage->Set3DCharts(m_session->FCharts3D);
}

TComparePageContext TMainFrm::compareContext()
{
    TComparePageContext context;
    context.dmMain = &dmMain;
    context.prompts = &m_prompts;
    context.central = [this] { return m_central.get(); };
    context.checkProfile = [this] {
        if (CheckProfile())
            return TProfileCheck::Fits;
        return m_profiles && m_profiles->LastFailure() == UserProfiles::Failure::ProfileRefused ? TProfileCheck::Refused
                                                                                               : TProfileCheck::Failed;
    };
    context.session = m_session.get();
    return context;
}

void TMainFrm::createComparePages()
{
    m_periodPage = new PeriodComparePage(compareContext(), ui->tsPeriod);
    ui->tsPeriodLayout->addWidget(m_periodPage);
    m_currentPage = new CurrentComparePage(compareContext(), ui->tsCurrent);
    ui->tsCurrentLayout->addWidget(m_currentPage);
    UpdateChartLineWidths();
}

void TMainFrm::SetSkinActive(bool active)
{
    m_skin.SetActive(active);
}

void TMainFrm::FillPersonalList()
{
    m_runController->SetPersonalSites(FrmSettings->Sites());
}

void TMainFrm::Preferences1Click()
{
    PreparePreferences();
    if (FrmSettings->exec() == QDialog::Accepted)
        ApplyPreferences();
}

void TMainFrm::PreparePreferences()
{
    m_preferences->Prepare(m_skin.Active());
}

void TMainFrm::ApplyPreferences()
{
    ConfigFile config(m_configFileName);
    m_preferences->Apply(config);
}

void TMainFrm::FormDestroy()
{
    ConfigFile config(m_configFileName);
    m_pingMonitor->WriteSettings(config);
    SavePlacement(*this, config);
    config.Write(cfg::CloseMinimize, m_session->FCloseMinimize);
    config.Write(cfg::ThreeDCharts, m_session->FCharts3D);
}

// ---- The test pages ----

void TMainFrm::RegisterSpeedDisplay(QLabel *label, TKeloMeter *dial, TSpeedDisplays::Source speed)
{
    m_speedDisplays.Register(label, dial, std::move(speed));
}

void TMainFrm::Button1Click(QPushButton *Sender)
{
    if (Sender->text() == TTestPage::StartText())
        startRun(false, Sender == m_personalPage->StartButton());
    else
        m_runController->Stop();
}

void TMainFrm::StartRun(bool automatic)
{
    startRun(automatic, false);
}

void TMainFrm::startRun(bool automatic, bool personal)
{
    try {
        const TRunController::TStart started = m_runController->Start(personal ? TRunKind::Personal : TRunKind::Standard);
        // Someone who pressed "Start tests" learns why nothing happens; an automatic run waits
        // quietly for its next turn. A user who refused to choose a profile has been told.
        if (started == TRunController::TStart::ServiceFailed && !automatic)
            m_prompts.error(kRunServiceError);
    } catch (const EResultUploadFailed &) {
        // The run has ended first (buttons, cursor, status bar), then the user is told.
        m_prompts.error(kRunServiceError);
    }
}

void TMainFrm::ApplyUnits()
{
    const TSpeedUnit unit = UnitFor(m_session->FMultiplier);
    m_session->FUnitName = unit.name;
    m_session->FUnitDivisor = unit.divisor;
    m_speedDisplays.ApplyUnit(unit);
    m_standardPage->SetUnit(unit);
    m_personalPage->SetUnit(unit);
    ui->tsQuickCompare->SetUnit(unit);
    m_history->SetUnit(unit);
}

} // namespace vq
