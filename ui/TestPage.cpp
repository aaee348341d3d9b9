/*
 * Builds one test page, standard or personal, from the designer form and tunes it for its kind:
 * object names from a per-kind table, the explanatory text, and a visible configure button only on
 * the personal page. The constructor sizes the list's figure columns and the total labels from
 * sample texts, sets up the dial, then creates the run figures and the view that writes them into
 * the list, the totals and the dial. Follow connects the page to the run controller so its start
 * button reflects runs of either kind. ReportContent reads the list and the four caption/value
 * pairs back for a report.
 */
#include "TestPage.h"

#include "ui_TestPage.h"

#include "DateTimeText.h"
#include "KeloMeter.h"
#include "PageReports.h"
#include "RunFigures.h"
#include "RunFiguresView.h"
#include "SpeedDisplays.h"

#include <QHeaderView>

#include <algorithm>

namespace vq {

namespace {

// The names each page's parts are known by (the help, style sheets and the tests find them so).
struct PageNames {
    const char *page;
    const char *info;
    const char *list;
    const char *dial;
    // Names of the four value labels, in the order of the values list in the constructor: bytes,
    // time, speed, last test.
    const char *values[4];
    // Captions are not named one by one: each gets this prefix followed by its index, 0 to 3.
    const char *captionPrefix;
    const char *button;
};

const PageNames kStandardNames{"tsGlobal", "tsGlobalInfo", "ListView1", "KeloMeter1",
                               {"Label4", "Label5", "Label6", "Label32"}, "tsGlobalCaption", "Button1"};
const PageNames kPersonalNames{"tsLocal", "tsLocalInfo", "ListView2", "KeloMeter2",
                               {"Label10", "Label11", "Label12", "Label34"}, "tsLocalCaption", "Button2"};

} // namespace

TTestPage::TTestPage(TRunKind kind, QWidget *parent)
    : TReportingPage(parent)
    , ui(std::make_unique<Ui::TTestPage>())
    , m_kind(kind)
{
    ui->setupUi(this);
    // Any kind other than Standard gets the personal page's names and text.
    const bool standard = kind == TRunKind::Standard;
    const PageNames &names = standard ? kStandardNames : kPersonalNames;
    setObjectName(QLatin1String(names.page));
    ui->Info->setObjectName(QLatin1String(names.info));
    ui->Info->setText(standard ? QStringLiteral("The standard tests are a set of sites that we use to test your speed. "
                                                "This information is uploaded to our server and is used to compare "
                                                "your speed with others. You can compare your speed to others in the "
                                                "Period comparison tab.")
                               : QStringLiteral("The personal tests are a set of sites that you can use to measure the "
                                                "speed to your favorite sites. This information remains in your "
                                                "computer."));
    ui->List->setObjectName(QLatin1String(names.list));
    ui->Dial->setObjectName(QLatin1String(names.dial));
    const QList<QLabel *> values{ui->BytesValue, ui->TimeValue, ui->SpeedValue, ui->LastTestValue};
    const QList<QLabel *> captions{ui->BytesCaption, ui->TimeCaption, ui->SpeedCaption, ui->LastTestCaption};
    // The value list, the caption list and names.values all hold four entries in the same order,
    // so one index pairs a value label, its caption and its name.
    for (int i = 0; i < 4; ++i) {
        values.at(i)->setObjectName(QLatin1String(names.values[i]));
        captions.at(i)->setObjectName(QLatin1String(names.captionPrefix) + QString::number(i));
    }
    ui->StartButton->setObjectName(QLatin1String(names.button));
    ui->ConfigureButton->setObjectName(QStringLiteral("Button7"));
    // On the standard page the configure button is still created and named, only hidden.
    ui->ConfigureButton->setVisible(!standard);

    // Every column stays visible at the default size: the site column gives way to the figures.
    QTreeWidget *list = ui->List;
    QHeaderView *header = list->header();
    // With the last section not stretched and column 0 set to Stretch, the site column takes up
    // any change of width while columns 1 to 3 keep fixed widths.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    const QFontMetrics fm = list->fontMetrics();
    // Two digit widths of spare room for each figure column.
    const int padding = fm.horizontalAdvance(QLatin1Char('0')) * 2;
    const QStringList samples{QStringLiteral("00,000,000"), QStringLiteral("000.000"), QStringLiteral("0,000.00 KB/s")};
    for (int c = 1; c <= 3; ++c) {
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        // Each figure column is as wide as the wider of its sample figure and its header text,
        // plus the padding; the sample index is c - 1 because the site column has no sample.
        list->setColumnWidth(c, std::max(fm.horizontalAdvance(samples.at(c - 1)),
                                         header->fontMetrics().horizontalAdvance(list->headerItem()->text(c)))
                                    + padding);
    }
    // Long site names lose their middle rather than their end.
    list->setTextElideMode(Qt::ElideMiddle);

    SetUpSpeedDial(ui->Dial);
    // The totals keep their width as the figures grow (a run's bytes, a date and time).
    for (QLabel *value : values) {
        const QFontMetrics vfm = value->fontMetrics();
        // The minimum is the widest of three samples: a ten-digit byte count, a speed, and the
        // text DateTimeToStr gives for a date and time with two-digit fields, so the label keeps
        // its width as figures grow.
        value->setMinimumWidth(std::max({vfm.horizontalAdvance(QStringLiteral("0,000,000,000 Bytes")),
                                         vfm.horizontalAdvance(QStringLiteral("00,000.00 Mbps")),
                                         vfm.horizontalAdvance(DateTimeToStr(QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59))))}));
    }

    // Both objects are children of the page and live as long as it does; the view is handed the
    // list, the three totals, the dial and the last-test label it writes into.
    m_figures = new TRunFigures(this);
    m_view = new TRunFiguresView(*m_figures, {ui->List, ui->BytesValue, ui->TimeValue, ui->SpeedValue, ui->Dial, ui->LastTestValue},
                                 this);

    // The buttons only re-emit as the page's own signals; starting, stopping and configuring are
    // left to whoever connects to them.
    connect(ui->StartButton, &QPushButton::clicked, this, &TTestPage::startStopClicked);
    connect(ui->ConfigureButton, &QPushButton::clicked, this, &TTestPage::configureClicked);
}

TTestPage::~TTestPage() = default;

QString TTestPage::StartText()
{
    return QStringLiteral("Start tests");
}

QString TTestPage::StopText()
{
    return QStringLiteral("Stop tests");
}

void TTestPage::Follow(TRunController &controller)
{
    // A run of the other kind disables this page's button until runEnded, which enables it again
    // whatever the kind.
    connect(&controller, &TRunController::runStarting, this, [this](TRunKind kind) {
        if (kind != m_kind)
            ui->StartButton->setEnabled(false);
    });
    // The button reads "Stop tests" only once testing of this page's kind begins, not already at
    // runStarting.
    connect(&controller, &TRunController::runTesting, this, [this](TRunKind kind) {
        if (kind == m_kind)
            ui->StartButton->setText(StopText());
    });
    connect(&controller, &TRunController::rowStarted, this, [this](TRunKind kind, int row) {
        if (kind == m_kind)
            m_view->SetCurrentRow(row);
    });
    // A lastRow below 0 leaves nothing to deselect; the enable at the end runs for both kinds,
    // undoing the disable done at runStarting.
    connect(&controller, &TRunController::runEnded, this, [this](TRunKind kind, int lastRow) {
        if (kind == m_kind) {
            ui->StartButton->setText(StartText());
            if (lastRow >= 0)
                m_view->DeselectRow(lastRow);
        }
        ui->StartButton->setEnabled(true);
    });
}

void TTestPage::SetUnit(const TSpeedUnit &unit)
{
    // All unit handling is left to the view that shows the figures.
    m_view->SetUnit(unit);
}

reports::PageContent TTestPage::ReportContent(bool forSave) const
{
    Q_UNUSED(forSave);
    // Only the title depends on the kind; the rest comes from the list and the four caption/value
    // pairs as they currently show, and forSave makes no difference.
    const QString title = QString::fromLatin1(m_kind == TRunKind::Standard ? reports::kStandardTestsTitle
                                                                           : reports::kPersonalTestsTitle);
    return ListReportOf(ui->List, title,
                        {{ui->BytesCaption, ui->BytesValue},
                         {ui->TimeCaption, ui->TimeValue},
                         {ui->SpeedCaption, ui->SpeedValue},
                         {ui->LastTestCaption, ui->LastTestValue}});
}

// These accessors hand out the form's widgets, which the page owns through ui.
QTreeWidget *TTestPage::List() const { return ui->List; }
TKeloMeter *TTestPage::Dial() const { return ui->Dial; }
QLabel *TTestPage::BytesValue() const { return ui->BytesValue; }
QLabel *TTestPage::TimeValue() const { return ui->TimeValue; }
QLabel *TTestPage::SpeedValue() const { return ui->SpeedValue; }
QLabel *TTestPage::LastTestValue() const { return ui->LastTestValue; }
QPushButton *TTestPage::StartButton() const { return ui->StartButton; }
QPushButton *TTestPage::ConfigureButton() const { return ui->ConfigureButton; }

} // namespace vq
