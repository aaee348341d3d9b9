/*
 * Implements the settings dialog as an editor of values. SetValues copies a TSettingsValues into
 * the controls and Values reads them back, translating the refresh and IP-version combos, whose
 * list order differs from the stored numbers. The personal site list is edited in place by the
 * add, delete, move and drag handlers. Each handler ends with ListBox1Click, so the move and
 * delete buttons follow the selection. The autostart box is refreshed from the platform entry
 * whenever the application shows the dialog. Prompts and errors go through the injected IPrompts.
 */
#include "Settings.h"

#include "ui_Settings.h"

#include "Autostart.h"
#include "ConfigFile.h"
#include "Prompts.h"

#include <QShowEvent>

#include <algorithm>
#include <array>

namespace vq {

TFrmSettings::TFrmSettings(IPrompts &prompts, platform::Autostart &autostart, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmSettings>())
    , m_prompts(prompts)
    , m_autostart(autostart)
{
    ui->setupUi(this);
    // A fixed dialog: title and close box, no minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize); // a fixed dialog border
    BitBtn1()->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2()->setObjectName(QStringLiteral("BitBtn2"));

    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // clicked fires only for user clicks, not for setChecked, so SetValues calls both proxy
    // handlers itself at its end.
    connect(ui->cbIeSettings, &QCheckBox::clicked, this, &TFrmSettings::cbIeSettingsClick);
    connect(ui->cbProxy, &QCheckBox::clicked, this, &TFrmSettings::cbProxyClick);
    connect(ui->btnAdd, &QPushButton::clicked, this, &TFrmSettings::btnAddClick);
    connect(ui->btnDelete, &QPushButton::clicked, this, &TFrmSettings::btnDeleteClick);
    connect(ui->btnMoveUp, &QToolButton::clicked, this, &TFrmSettings::btnMoveUpClick);
    connect(ui->btnMoveDown, &QToolButton::clicked, this, &TFrmSettings::btnMoveDownClick);
    connect(ui->ListBox1, &QListWidget::itemSelectionChanged, this, &TFrmSettings::ListBox1Click);
    connect(ui->ListBox1, &SiteListBox::mouseDownAt, this, &TFrmSettings::ListBox1MouseDown);
    connect(ui->ListBox1, &SiteListBox::droppedAt, this, &TFrmSettings::ListBox1DragDrop);
}

TFrmSettings::~TFrmSettings() = default;

void TFrmSettings::FormCreate(const ConfigFile &config)
{
    ui->ListBox1->clear();
    // Replaces the list with the keys of the local-sites section, then brings the buttons in line
    // with the new list.
    ui->ListBox1->addItems(config.ReadSection(QLatin1String(cfg::section::LocalSites)));
    ListBox1Click();
}

void TFrmSettings::FormShow()
{
    ui->cbStartWithWindows->setChecked(m_autostart.isEnabled());
}

void TFrmSettings::showEvent(QShowEvent *event)
{
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored; it does not reread autostart, so an unconfirmed tick survives it.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TFrmSettings::cbIeSettingsClick()
{
    // With the system's network settings in use the proxy box is disabled. The proxy group is
    // enabled only when that box is both enabled and checked.
    ui->cbProxy->setEnabled(!ui->cbIeSettings->isChecked());
    ui->GroupBox1->setEnabled(ui->cbProxy->isEnabled() && ui->cbProxy->isChecked());
}

void TFrmSettings::cbProxyClick()
{
    ui->GroupBox1->setEnabled(ui->cbProxy->isChecked());
}

int TFrmSettings::RefreshStoredValue(int listIndex)
{
    // Swaps 4 and 5 and keeps 0 to 3, so applying it twice gives back any value from 0 to 5; -1
    // and 7 both give -1.
    switch (listIndex) {
    case 4:
        return 5;
    case 5:
        return 4;
    default:
        return listIndex >= 0 && listIndex < 4 ? listIndex : -1;
    }
}

int TFrmSettings::RefreshListIndex(int storedValue)
{
    return RefreshStoredValue(storedValue); // the mapping is its own inverse
}

void TFrmSettings::ShowRefreshInterval(int storedValue)
{
    ui->ComboBox1->setCurrentIndex(RefreshListIndex(storedValue));
}

TSettingsValues TFrmSettings::Values() const
{
    TSettingsValues v;
    v.multiplier = ui->ComboBox2->currentIndex();
    v.refreshInterval = RefreshStoredValue(ui->ComboBox1->currentIndex());
    v.useSkin = ui->cbUseSkin->isChecked();
    v.charts3D = ui->cb3DCharts->isChecked();
    v.startWithDesktop = ui->cbStartWithWindows->isChecked();
    v.closeMinimize = ui->cbCloseMinimize->isChecked();
    v.useWinInet = ui->cbIeSettings->isChecked();
    // List indexes 0, 1 and 2 store 0, 4 and 6. The clamp turns an unselected combo (-1) into
    // index 0, automatic, instead of reading outside the array.
    v.ipVersion = std::array{0, 4, 6}.at(std::size_t(std::clamp(ui->cbIPVersion->currentIndex(), 0, 2)));
    v.siteSeconds = ui->seSiteSeconds->value();
    v.proxyEnabled = ui->cbProxy->isChecked();
    v.proxyServer = ui->Edit1->text();
    v.proxyPort = ui->Edit2->text();
    v.sites = Sites();
    return v;
}

void TFrmSettings::SetValues(const TSettingsValues &v)
{
    ui->ComboBox2->setCurrentIndex(v.multiplier >= 0 && v.multiplier < ui->ComboBox2->count() ? v.multiplier : -1);
    ShowRefreshInterval(v.refreshInterval);
    ui->cbUseSkin->setChecked(v.useSkin);
    ui->cb3DCharts->setChecked(v.charts3D);
    ui->cbStartWithWindows->setChecked(v.startWithDesktop);
    ui->cbCloseMinimize->setChecked(v.closeMinimize);
    ui->cbIeSettings->setChecked(v.useWinInet);
    // The inverse of Values: 4 selects entry 1, 6 selects entry 2, and any other stored value
    // selects entry 0.
    ui->cbIPVersion->setCurrentIndex(v.ipVersion == 4 ? 1 : v.ipVersion == 6 ? 2 : 0);
    ui->seSiteSeconds->setValue(v.siteSeconds);
    ui->cbProxy->setChecked(v.proxyEnabled);
    ui->Edit1->setText(v.proxyServer);
    ui->Edit2->setText(v.proxyPort);
    // The list is rebuilt only when the sites differ, so an unchanged list keeps its current row.
    if (v.sites != Sites()) {
        ui->ListBox1->clear();
        ui->ListBox1->addItems(v.sites);
        ListBox1Click();
    }
    cbIeSettingsClick();
    cbProxyClick();
}

QString TFrmSettings::NormaliseNewSite(const QString &text)
{
    QString site = text;
    if (site.startsWith(QLatin1String("http://"), Qt::CaseSensitive))
        site.remove(0, 7);
    if (site.endsWith(u'/'))
        site.chop(1);
    return site;
}

QString TFrmSettings::PersonalSiteRefusal(const QString &site)
{
    if (site.contains(u'='))
        return QStringLiteral("The site \"%1\" was not added: the personal site list cannot keep an address "
                              "that contains \"=\".")
            .arg(site);
    if (site.startsWith(u'[') || site.startsWith(u';'))
        return QStringLiteral("The site \"%1\" was not added: the personal site list cannot keep an address "
                              "that begins with \"%2\".")
            .arg(site, site.left(1));
    return {};
}

void TFrmSettings::btnAddClick()
{
    const std::optional<QString> answer =
        m_prompts.inputBox(QStringLiteral("New site"), QStringLiteral("Enter new site:"), QString());
    if (!answer || answer->isEmpty())
        return;
    const QString site = NormaliseNewSite(*answer).trimmed();
    // "http://" alone leaves nothing to test: such an entry is not added.
    if (site.isEmpty())
        return;
    // The list is kept as the keys of a section of the configuration file: a key ends at its
    // first "=", and a line that begins with "[" or ";" is no key. Such an address would come
    // back cut, or not at all, after a restart, so it is refused now, and said why.
    if (const QString reason = PersonalSiteRefusal(site); !reason.isEmpty()) {
        m_prompts.error(reason);
        return;
    }
    ui->ListBox1->addItem(site);
    ListBox1Click();
}

void TFrmSettings::btnDeleteClick()
{
    const int i = ui->ListBox1->currentRow();
    // A current row that is not selected does not count, matching how ListBox1Click enables the
    // Delete button.
    if (i < 0 || !ui->ListBox1->currentItem()->isSelected())
        return;
    const QString entry = ui->ListBox1->item(i)->text();
    if (m_prompts.messageBox(QStringLiteral("Confirm"), QStringLiteral("Confirm delete of ") + entry + QStringLiteral("?"),
                             MsgIcon::Question, MsgButton::Yes | MsgButton::No, MsgButton::Yes)
        != MsgButton::Yes)
        return;
    // takeItem gives up the item, so it is deleted here. Clearing the selection then leaves Delete
    // and both move buttons disabled until a row is chosen again.
    delete ui->ListBox1->takeItem(i);
    ui->ListBox1->clearSelection();
    ListBox1Click();
}

void TFrmSettings::swapWith(int offset)
{
    QListWidget *list = ui->ListBox1;
    const int i = list->currentRow();
    if (i < 0 || !list->currentItem()->isSelected())
        return;
    const int j = i + offset;
    if (j < 0 || j >= list->count())
        return;
    // The same item object is taken out and reinserted, and the current row follows it. For
    // example, row 2 with offset -1 ends at row 1, and the entry that was at row 1 moves to row 2.
    QListWidgetItem *moved = list->takeItem(i);
    list->insertItem(j, moved);
    list->setCurrentRow(j);
    ListBox1Click();
}

void TFrmSettings::btnMoveUpClick()
{
    swapWith(-1);
}

void TFrmSettings::btnMoveDownClick()
{
    swapWith(+1);
}

void TFrmSettings::ListBox1Click()
{
    const QListWidget *list = ui->ListBox1;
    const int n = list->count();
    // A current item that is not selected counts as none (-1). With 3 entries and row 2 chosen, Up
    // and Delete are enabled and Down is not.
    const int i = (list->currentItem() && list->currentItem()->isSelected()) ? list->currentRow() : -1;
    ui->btnMoveUp->setEnabled(i > 0);
    ui->btnMoveDown->setEnabled(i >= 0 && i < n - 1);
    ui->btnDelete->setEnabled(i >= 0);
}

void TFrmSettings::ListBox1MouseDown(int index)
{
    m_dragSource = index;
}

void TFrmSettings::ListBox1DragDrop(int target)
{
    QListWidget *list = ui->ListBox1;
    const int n = list->count();
    const int s = m_dragSource;
    // A list with a single entry gives nothing to move, and a source or target outside 0..n is
    // ignored.
    if (n == 1 || s < 0 || s >= n || target < 0 || target > n)
        return;
    const QString text = list->item(s)->text();
    int selected = target;
    // The copy is inserted before the original is removed, so moving up shifts the source to s +
    // 1. With A B C D, s = 3 and target = 1, inserting gives A D B C D, and taking row 4 leaves A
    // D B C.
    if (target < s) {
        list->insertItem(target, text);
        delete list->takeItem(s + 1);
    } else if (target < n) {
        // Moving down, the copy goes after the target and the source is still at s. With A B C D,
        // s = 0 and target = 2, the list becomes A B C A D and then B C A D, with the moved entry
        // at row 2.
        list->insertItem(target + 1, text);
        delete list->takeItem(s);
    } else {
        // A drop below the last entry appends the copy, so the moved entry ends at row n - 1.
        list->addItem(text);
        delete list->takeItem(s);
        selected = n - 1;
    }
    list->setCurrentRow(selected);
    ListBox1Click();
}

QStringList TFrmSettings::Sites() const
{
    QStringList sites;
    for (int i = 0; i < ui->ListBox1->count(); ++i)
        sites.append(ui->ListBox1->item(i)->text());
    return sites;
}

QListWidget *TFrmSettings::ListBox1() const { return ui->ListBox1; }
QPushButton *TFrmSettings::btnAdd() const { return ui->btnAdd; }
QPushButton *TFrmSettings::btnDelete() const { return ui->btnDelete; }
QToolButton *TFrmSettings::btnMoveUp() const { return ui->btnMoveUp; }
QToolButton *TFrmSettings::btnMoveDown() const { return ui->btnMoveDown; }
QCheckBox *TFrmSettings::cbUseSkin() const { return ui->cbUseSkin; }
QCheckBox *TFrmSettings::cb3DCharts() const { return ui->cb3DCharts; }
QComboBox *TFrmSettings::ComboBox2() const { return ui->ComboBox2; }
QComboBox *TFrmSettings::ComboBox1() const { return ui->ComboBox1; }
QCheckBox *TFrmSettings::cbStartWithWindows() const { return ui->cbStartWithWindows; }
QCheckBox *TFrmSettings::cbCloseMinimize() const { return ui->cbCloseMinimize; }
QCheckBox *TFrmSettings::cbIeSettings() const { return ui->cbIeSettings; }
QComboBox *TFrmSettings::cbIPVersion() const { return ui->cbIPVersion; }
QSpinBox *TFrmSettings::seSiteSeconds() const { return ui->seSiteSeconds; }
QCheckBox *TFrmSettings::cbProxy() const { return ui->cbProxy; }
QGroupBox *TFrmSettings::GroupBox1() const { return ui->GroupBox1; }
QLineEdit *TFrmSettings::Edit1() const { return ui->Edit1; }
QLineEdit *TFrmSettings::Edit2() const { return ui->Edit2; }
QPushButton *TFrmSettings::BitBtn1() const { return ui->buttonBox->button(QDialogButtonBox::Ok); }
QPushButton *TFrmSettings::BitBtn2() const { return ui->buttonBox->button(QDialogButtonBox::Cancel); }

} // namespace vq
