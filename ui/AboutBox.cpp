/*
 * Builds a fixed-size About dialog from its designer form, fills its labels from version values
 * looked up by key, and closes it through accept() when its one button is clicked. The caption
 * follows the owner window's title.
 */
#include "AboutBox.h"

#include "ui_AboutBox.h"

#include <QApplication>
#include <QIcon>

namespace vq {

TAboutBox::TAboutBox(QWidget *owner, const VersionValues &values)
    : QDialog(owner)
    , ui(std::make_unique<Ui::TAboutBox>())
{
    ui->setupUi(this);
    // A fixed border: title and close box, no minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setProperty("helpContext", kHelpContext);
    // Pins the dialog at the size setupUi gave it, so the user cannot resize it.
    setFixedSize(size());
    connect(ui->Button1, &QPushButton::clicked, this, &TAboutBox::Button1Click);
    // Runs after setupUi because it writes into the form's widgets.
    FormCreate(values);
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::FormCreate(const VersionValues &values)
{
    const QWidget *owner = parentWidget();
    // With no owner the caption is just "About ".
    setWindowTitle(QStringLiteral("About ") + (owner ? owner->windowTitle() : QString()));
    ui->ProgramIcon->setPixmap(QApplication::windowIcon().pixmap(32, 32));

    ui->ProductName->setText(VersionValue(values, QStringLiteral("FileDescription")));
    ui->Version->setText(QStringLiteral("Version ") + VersionValue(values, QStringLiteral("FileVersion")).left(5));
    ui->Copyright->setText(VersionValue(values, QStringLiteral("LegalCopyright")));
    ui->TradeMarks->setText(VersionValue(values, QStringLiteral("LegalTradeMarks")));
    ui->Label2->setText(VersionValue(values, QStringLiteral("Author")));
    ui->Label3->setText(VersionValue(values, QStringLiteral("PubDate")));
}

void TAboutBox::Button1Click()
{
    accept();
}

} // namespace vq
