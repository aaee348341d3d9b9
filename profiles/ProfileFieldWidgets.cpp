/*
 * Shared logic of the profile dialogs over a bundle of their widget pointers: fill the lists from
 * the lookup tables, check the required lists on OK, and read the values into a ProfileInput. The
 * callers fill first, preselect stored values, check on OK, then read. The frame, read-only look
 * and centring helpers set how these dialogs appear.
 */
#include "ProfileFieldWidgets.h"

#include "LookupCombo.h"
#include "ProfileLookups.h"
#include "ProfileRules.h"
#include "Prompts.h"

#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>

namespace vq {

void FillProfileFields(const ProfileFieldWidgets &w, const IProfileLookups &lookups)
{
    FillLookupCombo(w.isp, lookups.Isps());
    FillLookupCombo(w.connectionType, lookups.ConnectionTypes());
    FillLookupCombo(w.state, lookups.States());
    FillLookupCombo(w.country, lookups.Countries());
    // Index -1 leaves satisfaction blank until the user picks a level.
    w.satisfaction->setCurrentIndex(-1);
    w.speedUnit->setCurrentIndex(0); // Kbps
}

bool CheckProfileFields(const ProfileFieldWidgets &w, IPrompts &prompts)
{
    // The table's order is the checking order; only the first empty list is reported and given the
    // focus.
    const struct {
        QComboBox *list;
        const char *message;
    } required[] = {
        {w.isp, "Please, fill the ISP name"},
        {w.connectionType, "Please, fill the Connection type"},
        {w.country, "Please, fill the Country name"},
    };
    for (const auto &r : required) {
        // The shown text decides, so a list with a selected row always passes.
        if (r.list->currentText().isEmpty()) {
            prompts.error(QString::fromLatin1(r.message));
            r.list->setFocus();
            return false;
        }
    }
    return true;
}

namespace {
int keyOrNone(const QComboBox *list)
{
    const QVariant key = SelectedLookupKey(list);
    // -1 follows the "none stored" convention of the profile's id fields.
    return key.isValid() ? key.toInt() : -1;
}
} // namespace

ProfileInput ReadProfileFields(const ProfileFieldWidgets &w)
{
    ProfileInput p;
    p.macAddress = w.macAddress->text();
    p.ipAddress = w.ipAddress->text();
    p.ispId = keyOrNone(w.isp);
    // Only the ZIP code is trimmed; the address texts go out as shown.
    p.zipCode = w.zipCode->text().trimmed();
    p.state = w.state->currentText();
    p.country = w.country->currentText();
    p.satisfaction = w.satisfaction->currentText();
    // For example " 512 " and "Kbps" become "512 Kbps".
    p.contractedSpeed = ContractedSpeedText(w.contractedSpeed->text(), w.speedUnit->currentText());
    p.connectionTypeId = keyOrNone(w.connectionType);
    return p;
}

void ShowReadOnlyFields(QWidget *form)
{
    for (QLineEdit *edit : form->findChildren<QLineEdit *>()) {
        if (!edit->isReadOnly())
            continue;
        QPalette face = edit->palette();
        // The edit's background takes the window colour, so it blends with the dialog.
        face.setColor(QPalette::Base, face.color(QPalette::Window));
        edit->setPalette(face);
        edit->setFocusPolicy(Qt::TabFocus); // still reachable for copying, not clicked into
    }
}

void SetFixedDialogFrame(QDialog *dialog, bool closeBox)
{
    // CustomizeWindowHint with only the title hint leaves out the minimise and maximise buttons.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (closeBox)
        flags |= Qt::WindowCloseButtonHint;
    dialog->setWindowFlags(flags);
    if (dialog->layout())
        dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void CentreDialog(QDialog *dialog)
{
    // Sizing first makes width and height final: a 400x300 dialog over a centre of (800,600) moves
    // to (600,450).
    dialog->adjustSize();
    const QWidget *parent = dialog->parentWidget();
    QRect area;
    // A hidden or missing parent falls back to the primary screen's free area; with no screen the
    // area is invalid and the dialog stays where it is.
    if (parent && parent->isVisible())
        area = parent->window()->frameGeometry();
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

} // namespace vq
