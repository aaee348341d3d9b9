#pragma once

#include "HistoryStore.h"
#include "Prompts.h"
#include "ProviderReport.h"

#include <QDateTime>
#include <QWidget>

#include <functional>

class QDateEdit;
class QLabel;
class QPushButton;

namespace vq {

class HistoryView;

// The "History" window of the View menu: the History view of the kept runs, and under it the
// connection report for the provider over a chosen period (the last 30 days unless the user
// picks another first day) of the active profile, printed or saved as an XHTML document.
class HistoryWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDefaultReportDays = 30;

    HistoryWindow(history::THistoryStore &store, IPrompts &prompts, QWidget *parent = nullptr);
    ~HistoryWindow() override;

    HistoryView *view = nullptr;
    QDateEdit *dteReportFrom = nullptr; // the report's first day
    QLabel *lblReportProfile = nullptr;
    QPushButton *btnPrintReport = nullptr;
    QPushButton *btnSaveReport = nullptr;

    // The profile the report is for, with its contracted speed ("16 Mbps"; may be empty).
    void SetProfile(const QString &name, const QString &contractedSpeed);
    // Where "now" comes from, for the view and the report; the system clock unless a test sets one.
    // Puts the report's first day back to its default.
    void SetClock(std::function<QDateTime()> clock);

    // The report over the chosen period up to now, from the store.
    reports::ProviderReport Report() const;
    // "Print report...": the print dialog, then the page. False when nothing was printed; throws
    // vq::Error when the printer fails.
    bool PrintReport();
    // "Save report...": the save dialog, then the document. False when nothing was written;
    // throws vq::Error when the file cannot be written.
    bool SaveReport();

private:
    void resetReportPeriod();

    history::THistoryStore &m_store;
    IPrompts &m_prompts;
    std::function<QDateTime()> m_clock;
    QString m_profile;
    QString m_contractedSpeed;
};

} // namespace vq
