#include "HistoryWiring.h"

#include "ConfigFile.h"
#include "HistoryView.h"
#include "HistoryWindow.h"
#include "LoadCounters.h"
#include "RunFigures.h"
#include "RunRecorder.h"
#include "Session.h"
#include "TestPage.h"
#include "UserProfiles.h"

#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>

#include <utility>

namespace vq {

using namespace history;

namespace {

// The stylesheet of the status bar's mark: the red of the History view's disturbed runs.
const QString kMarkStyle = QStringLiteral("QLabel { color: #c0392b; font-weight: bold; padding: 0 4px; }");

QString MarkToolTip(const THistoryRun &run)
{
    return QStringLiteral("The computer may have held this run back: %1.\n"
                          "The run is kept in the history but left out of the connection report.")
        .arg(run.check.reason);
}

// The mark keeps its whole text (and its tool tip says it all again) but draws only what its
// room in the status bar holds, cut with an ellipsis, instead of being clipped at the window's
// edge: the reason's figures make it longer than a narrow window.
class TElidedMark : public QLabel
{
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override
    {
        const QMargins margins = contentsMargins();
        return {fontMetrics().horizontalAdvance(QStringLiteral("Run disturbed\u2026")) + margins.left() + margins.right(),
                QLabel::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect room = contentsRect();
        style()->drawItemText(&p, room, int(alignment()), palette(), isEnabled(),
                              fontMetrics().elidedText(text(), Qt::ElideRight, room.width()), foregroundRole());
    }
};

} // namespace

THistoryWiring::THistoryWiring(const Parts &parts, const QString &dataFolder, const QString &configFileName,
                               QObject *parent)
    : QObject(parent)
    , m_parts(parts)
    , m_configFileName(configFileName)
    , m_store(THistoryStore::FileIn(dataFolder))
    , m_unit(UnitFor(0))
{
    SetLoadCountersRoot(QStringLiteral("/"));

    m_mark = new TElidedMark(m_parts.statusBar);
    m_mark->setObjectName(QStringLiteral("lblDisturbed"));
    m_mark->setStyleSheet(kMarkStyle);
    // Permanent: the messages that come and go (the failed sites of the run) do not hide it.
    m_parts.statusBar->addPermanentWidget(m_mark);
    m_mark->hide();

    // The list's first row is about to be tested: an empty list is no run to keep.
    connect(m_parts.controller, &TRunController::runTesting, this, &THistoryWiring::runStarted);
    connect(m_parts.controller, &TRunController::runEnded, this, &THistoryWiring::runEnded);
}

THistoryWiring::~THistoryWiring() = default;

THistoryStore &THistoryWiring::Store()
{
    open();
    return m_store;
}

bool THistoryWiring::open()
{
    // When first needed (a program that ends at its start leaves no history file behind), and
    // again whenever it is needed while not open (another program held the file too long). The
    // window works without a history; the user is told once why runs are not kept, or that a
    // damaged file was set aside and a new history started.
    if (m_store.IsOpen())
        return true;
    if (m_store.Open())
        m_openMessage = m_store.Notice();
    else if (!std::exchange(m_openFailureTold, true))
        m_openMessage = QStringLiteral("Runs are not kept in the history: %1").arg(m_store.ErrorString());
    return m_store.IsOpen();
}

void THistoryWiring::tellOpenProblem()
{
    if (m_openMessage.isEmpty())
        return;
    // After the run's own words (the sites that failed), not in their place.
    const QString before = m_parts.statusBar->currentMessage();
    const QString message = std::exchange(m_openMessage, QString());
    m_parts.statusBar->showMessage(before.isEmpty() ? message : before + QStringLiteral(" - ") + message);
}

void THistoryWiring::SetLoadCountersRoot(const QString &root)
{
    // The recorder holds on to the counters: both are made anew.
    m_recorder.reset();
    m_counters = std::make_unique<platform::LinuxLoadCounters>(root);
    m_recorder = std::make_unique<TRunRecorder>(m_store, *m_counters);
}

TTestPage *THistoryWiring::page(TRunKind kind) const
{
    return kind == TRunKind::Personal ? m_parts.personalPage : m_parts.standardPage;
}

std::pair<QString, QString> THistoryWiring::activeProfile() const
{
    const ConfigFile config(m_configFileName);
    const QString name = config.Read(cfg::LastProfile);
    return {name, name.isEmpty() ? QString() : UserProfiles::ReadProfile(config, name).speed};
}

void THistoryWiring::runStarted(TRunKind kind)
{
    open();
    TRunContext context;
    context.started = QDateTime::currentDateTime();
    context.list = kind == TRunKind::Personal ? TRunList::Personal : TRunList::Standard;
    context.systemEngine = m_parts.session->FUseWinInet;
    context.parsingMethod = m_parts.session->FParsingMethod;
    std::tie(context.profile, context.contractedSpeed) = activeProfile();
    m_recorder->RunStarted(context);
    m_recording = kind;
    // The mark of an earlier run goes with it.
    m_mark->hide();
    for (QWidget *summary : {page(kind)->SpeedValue(), page(kind)->LastTestValue()})
        summary->setToolTip(QString());
}

void THistoryWiring::runEnded(TRunKind kind, int lastRow)
{
    if (m_recording != kind)
        return; // nothing was tested
    m_recording.reset();
    const TRunFigures &figures = *page(kind)->Figures();
    // A run that reached its last row is complete (a stop during that row finishes the row);
    // one stopped earlier is kept as stopped.
    const bool completed = lastRow >= 0 && lastRow == figures.Count() - 1;
    m_last = m_recorder->RunEnded(figures, completed);
    // Said once at the start when the history is not open; a write that failed is said each time.
    if (m_last->id < 0 && m_store.IsOpen())
        m_parts.statusBar->showMessage(QStringLiteral("The run was not kept in the history: %1").arg(m_recorder->ErrorString()));
    tellOpenProblem();
    showCheck(page(kind), *m_last);
    if (m_window && m_window->isVisible())
        m_window->view->Refresh();
}

void THistoryWiring::showCheck(TTestPage *page, const THistoryRun &run)
{
    if (!run.check.disturbed)
        return;
    m_mark->setText(QStringLiteral("Run disturbed: %1").arg(run.check.reason));
    m_mark->setToolTip(MarkToolTip(run));
    m_mark->show();
    for (QWidget *summary : {page->SpeedValue(), page->LastTestValue()})
        summary->setToolTip(MarkToolTip(run));
}

HistoryWindow *THistoryWiring::ShowHistory()
{
    open();
    tellOpenProblem();
    if (!m_window) {
        m_window = new HistoryWindow(m_store, *m_parts.prompts, m_parts.window);
        m_window->view->SetUnit(m_unit);
    }
    const auto [name, speed] = activeProfile();
    m_window->SetProfile(name, speed);
    m_window->view->Refresh();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    return m_window;
}

void THistoryWiring::SetUnit(const TSpeedUnit &unit)
{
    m_unit = unit;
    if (m_window)
        m_window->view->SetUnit(unit);
}

} // namespace vq
