/*
 * The profile editor dialog. The constructor sets the frame, fills the lists and wires the
 * buttons; the caller then picks a mode with PrepareNew or PrepareEdit before exec, and reads
 * Input after acceptance. Field filling, checking and reading go to the shared helpers through
 * fields(), which bundles the form's widgets in the struct's member order. btnOkClick checks the
 * name, then the required lists, and reject is blocked in the new mode.
 */
#include "ProfileInfo.h"

#include "ui_ProfileInfo.h"

#include "LookupCombo.h"
#include "ProfileFieldWidgets.h"
#include "ProfileRules.h"
#include "Prompts.h"

namespace vq {

TFrmProfileInfo::TFrmProfileInfo(IPrompts &prompts, const IProfileLookups &lookups, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmProfileInfo>())
    , m_prompts(prompts)
{
    ui->setupUi(this);
    // A title bar without a close box.
    SetFixedDialogFrame(this, false);

    // The lists are filled here, before either Prepare call, so the preselection there finds its
    // rows.
    FillProfileFields(fields(), lookups);

    connect(ui->btnOk, &QPushButton::clicked, this, &TFrmProfileInfo::btnOkClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TFrmProfileInfo::reject);
    // At this point only the fields the form makes read-only get the dialog's face; PrepareEdit
    // applies it again after locking the name.
    ShowReadOnlyFields(this);
    ui->cbxContractedSpeed->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ui->edtProfileName->setFocus();
}

TFrmProfileInfo::~TFrmProfileInfo() = default;

void TFrmProfileInfo::fillDisplay(const ComputerFacts &facts)
{
    ui->edtMacAddress->setText(facts.macAddress);
    ui->edtMachineName->setText(facts.machineName);
    ui->edtIpAddress->setText(facts.ipAddress);
    // The bias is shown as a plain integer, -60 as "-60".
    ui->edtTimeZone->setText(QString::number(facts.timeZoneBias));
}

void TFrmProfileInfo::PrepareNew(const ComputerFacts &facts, const QStringList &existingNames,
                                 const QString &countryCode)
{
    fillDisplay(facts);
    SelectLookupKey(ui->edtCountry, countryCode);
    m_existingNames = existingNames;
    // Hiding Cancel leaves OK alone between the two stretches: centred.
    ui->btnCancel->hide();
    // From here reject does nothing, so Escape and Cancel cannot close the dialog; only an
    // accepted OK does.
    m_cancelAllowed = false;
    ui->edtProfileName->setFocus();
}

void TFrmProfileInfo::PrepareEdit(const QString &name, const ComputerFacts &facts, const ProfileValues &stored)
{
    ui->edtProfileName->setText(name);
    // m_existingNames stays empty in this mode, so the duplicate check in btnOkClick cannot refuse
    // the profile's own name.
    ui->edtProfileName->setReadOnly(true);
    ShowReadOnlyFields(this);
    ui->edtProfileNameMark->hide();
    ui->edtISP->setFocus();
    fillDisplay(facts);

    SelectLookupKey(ui->edtISP, stored.ispId);
    const auto exactly = Qt::MatchFixedString | Qt::MatchCaseSensitive;
    // A stored text that is empty or not one of the levels gives -1 and leaves the list blank.
    ui->edtSatisfaction->setCurrentIndex(ui->edtSatisfaction->findText(stored.satisfaction, exactly));
    SelectLookupKey(ui->edtConnectionType, stored.connectionId);
    ui->edtZipCode->setText(stored.zipCode);
    // An empty state is passed as an invalid key rather than an empty code.
    SelectLookupKey(ui->edtState, stored.state.isEmpty() ? QVariant() : QVariant(stored.state));
    // The country is stored by its name; the list is keyed by code.
    const int country = ui->edtCountry->findText(stored.country, exactly);
    // The row found by exact name gives the code to select; an empty name or one the list lacks
    // gives an invalid key.
    SelectLookupKey(ui->edtCountry, stored.country.isEmpty() || country < 0 ? QVariant()
                                                                            : ui->edtCountry->itemData(country));
    const ContractedSpeed speed = SplitContractedSpeed(stored.speed);
    ui->edtContractedSpeed->setText(speed.number);
    // An empty or unknown unit gives -1, leaving no unit selected.
    ui->cbxContractedSpeed->setCurrentIndex(ui->cbxContractedSpeed->findText(speed.unit));
}

void TFrmProfileInfo::btnOkClick()
{
    const QString name = ui->edtProfileName->text().trimmed();
    QString problem = ProfileNameProblem(name);
    // Duplicates are checked only once the name is otherwise valid, and without regard to case:
    // "home" is refused when "Home" exists.
    if (problem.isEmpty() && m_existingNames.contains(name, Qt::CaseInsensitive))
        problem = QStringLiteral("Profile name already exists.\r\nPlease, choose another name");
    if (!problem.isEmpty()) {
        m_prompts.error(problem);
        ui->edtProfileName->setFocus();
        return;
    }
    // The required lists are checked only after the name passes; the dialog closes only when both
    // pass.
    if (CheckProfileFields(fields(), m_prompts))
        accept();
}

ProfileFieldWidgets TFrmProfileInfo::fields() const
{
    return {ui->edtISP, ui->edtConnectionType, ui->edtState, ui->edtCountry, ui->edtSatisfaction,
            ui->cbxContractedSpeed, ui->edtZipCode, ui->edtContractedSpeed, ui->edtMacAddress, ui->edtIpAddress};
}

void TFrmProfileInfo::reject()
{
    if (m_cancelAllowed)
        QDialog::reject();
}

ProfileInput TFrmProfileInfo::Input() const
{
    ProfileInput p = ReadProfileFields(fields());
    // The name is trimmed the same way as when it was checked.
    p.name = ui->edtProfileName->text().trimmed();
    return p;
}

} // namespace vq
