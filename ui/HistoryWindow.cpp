/*
 * Builds the History window: a HistoryView above a group holding the report's first day, the
 * profile label and the print and save buttons. Report reads the store from the start of the
 * chosen day up to now for the profile set by SetProfile, and builds the provider report from
 * those runs. PrintReport and SaveReport each build that report again when the button is clicked.
 * One clock feeds the view, the date picker's default and limit, and the report; SetClock passes
 * it on and resets the period.
 */
#include "HistoryWindow.h"

#include "HistoryView.h"
#include "ProviderFigures.h"
#include "ProviderReportPrinter.h"
#include "ReportFiles.h"
#include "XhtmlDocument.h"

#include "Error.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

namespace vq {

HistoryWindow::HistoryWindow(history::THistoryStore &store, IPrompts &prompts, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_store(store)
    , m_prompts(prompts)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("Veloqua - History"));
    view = new HistoryView(store, prompts, this);

    auto *report = new QGroupBox(QStringLiteral("Connection report"), this);
    dteReportFrom = new QDateEdit(report);
    dteReportFrom->setObjectName(QStringLiteral("dteReportFrom"));
    dteReportFrom->setCalendarPopup(true);
    dteReportFrom->setDisplayFormat(QStringLiteral("dd MMM yyyy"));
    lblReportProfile = new QLabel(report);
    lblReportProfile->setObjectName(QStringLiteral("lblReportProfile"));
    btnPrintReport = new QPushButton(QStringLiteral("Print report..."), report);
    btnPrintReport->setObjectName(QStringLiteral("btnPrintReport"));
    btnSaveReport = new QPushButton(QStringLiteral("Save report..."), report);
    btnSaveReport->setObjectName(QStringLiteral("btnSaveReport"));
    auto *row = new QHBoxLayout(report);
    row->addWidget(new QLabel(QStringLiteral("From:"), report));
    row->addWidget(dteReportFrom);
    row->addWidget(new QLabel(QStringLiteral("to today"), report));
    row->addSpacing(12);
    row->addWidget(lblReportProfile, 1);
    row->addWidget(btnPrintReport);
    row->addWidget(btnSaveReport);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view, 1);
    layout->addWidget(report);
    resize(900, 700);
    // This needs dteReportFrom and m_clock, both set by now, so the picker starts 30 days back
    // from the default clock.
    resetReportPeriod();

    // A failed printer or file is told like the other reports' failures; nothing else is lost.
    const auto told = [this](bool (HistoryWindow::*action)()) {
        return [this, action] {
            try {
                (this->*action)();
            } catch (const Error &e) {
                m_prompts.error(e.message());
            }
        };
    };
    connect(btnPrintReport, &QPushButton::clicked, this, told(&HistoryWindow::PrintReport));
    connect(btnSaveReport, &QPushButton::clicked, this, told(&HistoryWindow::SaveReport));
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::SetProfile(const QString &name, const QString &contractedSpeed)
{
    m_profile = name;
    m_contractedSpeed = contractedSpeed;
    lblReportProfile->setText(contractedSpeed.isEmpty()
                                  ? QStringLiteral("Profile \"%1\", no contracted speed").arg(name)
                                  : QStringLiteral("Profile \"%1\", contracted %2").arg(name, contractedSpeed));
}

void HistoryWindow::SetClock(std::function<QDateTime()> clock)
{
    // It is copied here before being moved into the view; reversing the two lines would leave
    // m_clock empty.
    m_clock = clock;
    view->SetClock(std::move(clock));
    resetReportPeriod();
}

void HistoryWindow::resetReportPeriod()
{
    const QDate today = m_clock().date();
    // The picker cannot go past today; with today on 31 March the default first day is 1 March.
    dteReportFrom->setMaximumDate(today);
    dteReportFrom->setDate(today.addDays(-kDefaultReportDays));
}

reports::ProviderReport HistoryWindow::Report() const
{
    const QDateTime now = m_clock();
    // The first day counts from its midnight, in the time the runs were made in.
    const QDateTime since = dteReportFrom->date().startOfDay();
    // The store may report a failure through ErrorString instead of throwing, so the next step
    // checks it.
    const QList<history::THistoryRun> runs = m_store.Runs({since, now, {}, m_profile, false});
    // A history that could not be read is no report of no runs.
    if (!m_store.ErrorString().isEmpty())
        throw Error(QStringLiteral("The connection report could not be made: %1").arg(m_store.ErrorString()));
    return history::BuildProviderReport(runs, since, now, m_profile, m_contractedSpeed);
}

bool HistoryWindow::PrintReport()
{
    QPrinter printer(QPrinter::HighResolution);
    reports::PrintContext context;
    // The print date comes from the same clock as the report, so a test clock fixes both.
    context.today = m_clock().date();
    return reports::PrintProviderReport(m_prompts, printer, Report(), context);
}

bool HistoryWindow::SaveReport()
{
    // The report is built before the save dialog is shown, so an unreadable history fails before
    // any file is chosen.
    return reports::SaveDocument(m_prompts, reports::ProviderReportDocument(Report(), reports::DocumentStamp(m_clock())));
}

} // namespace vq
