/*
 * Modal chooser over a list of profile names. Select stays disabled until a row is selected.
 * Select or a double-click accepts only when the selected row's text is non-empty. Create ends the
 * dialog with the CreateNew result code, and Cancel rejects. SelectedName reports the first
 * selected row afterwards.
 */
#include "SelectProfile.h"

#include "ui_SelectProfile.h"

#include "ProfileFieldWidgets.h"

namespace vq {

TFrmSelectProfile::TFrmSelectProfile(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmSelectProfile>())
{
    ui->setupUi(this);
    SetFixedDialogFrame(this, false);
    ui->btnSelect->setEnabled(false);

    connect(ui->lbxProfiles, &QListWidget::itemSelectionChanged, this, &TFrmSelectProfile::lbxProfilesClick);
    connect(ui->lbxProfiles, &QListWidget::itemDoubleClicked, this, &TFrmSelectProfile::btnSelectClick);
    connect(ui->btnSelect, &QPushButton::clicked, this, &TFrmSelectProfile::btnSelectClick);
    connect(ui->btnCreate, &QPushButton::clicked, this, &TFrmSelectProfile::btnCreateClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TFrmSelectProfile::~TFrmSelectProfile() = default;

void TFrmSelectProfile::SetHeading(const QString &heading)
{
    ui->Label2->setText(heading);
}

void TFrmSelectProfile::AddNames(const QStringList &names)
{
    ui->lbxProfiles->addItems(names);
    // Adding items selects nothing and so emits no selection signal, so the Select button's state
    // is refreshed here directly.
    lbxProfilesClick();
}

void TFrmSelectProfile::lbxProfilesClick()
{
    ui->btnSelect->setEnabled(!ui->lbxProfiles->selectedItems().isEmpty());
}

void TFrmSelectProfile::btnSelectClick()
{
    if (!SelectedName().isEmpty())
        accept();
}

void TFrmSelectProfile::btnCreateClick()
{
    // A custom result code, distinct from Accepted and Rejected, which the caller of exec() tests
    // for.
    done(CreateNew);
}

QString TFrmSelectProfile::SelectedName() const
{
    const QList<QListWidgetItem *> selected = ui->lbxProfiles->selectedItems();
    return selected.isEmpty() ? QString() : selected.front()->text();
}

} // namespace vq
