/*
 * Fills the comparison pages' checkable lists from reference tables, reads their check states back
 * as a text-to-checked hash, and builds their choice selectors. Every change to a list is made
 * under a QSignalBlocker, so item-changed handlers never run while a list is filled or checked
 * wholesale.
 */
#include "CheckLists.h"

#include "ClientDataSet.h"

#include <QComboBox>
#include <QListWidget>
#include <QSignalBlocker>

#include <algorithm>

namespace vq {

namespace {

void AddChecked(QListWidget &list, const QString &text, const QVariant &id)
{
    auto *item = new QListWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    // States pass an invalid QVariant and so carry no Qt::UserRole data.
    if (id.isValid())
        item->setData(Qt::UserRole, id);
    list.addItem(item);
}

} // namespace

void FillIspChecklist(QListWidget &list, const TClientDataSet &cdsIsps)
{
    // Blocks the list's signals until the function returns, including those from clear().
    const QSignalBlocker quiet(&list);
    list.clear();
    for (int row = 0; row < cdsIsps.RecordCount(); ++row)
        AddChecked(list, cdsIsps.AsString(row, QStringLiteral("vcISPName")),
                   cdsIsps.AsInteger(row, QStringLiteral("iISPId")));
}

void FillStateChecklist(QListWidget &list, const TClientDataSet &cdsStates)
{
    const QSignalBlocker quiet(&list);
    list.clear();
    for (int row = 0; row < cdsStates.RecordCount(); ++row)
        AddChecked(list, cdsStates.AsString(row, QStringLiteral("Code")), QVariant());
}

void SetAllChecked(QListWidget &list, bool checked)
{
    const QSignalBlocker quiet(&list);
    for (int i = 0; i < list.count(); ++i)
        list.item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

TCheckMarks CheckMarks(const QListWidget &list)
{
    TCheckMarks marks;
    for (int i = 0; i < list.count(); ++i) {
        const QListWidgetItem *item = list.item(i);
        // operator[] inserts false for a new text, and the OR makes a text that occurs twice count
        // as checked when any of its entries is.
        bool &checked = marks[item->text()];
        checked = checked || item->checkState() == Qt::Checked;
    }
    return marks;
}

QComboBox *ChoiceSelector(const QString &name, const QList<TQuickCompareChoice> &choices, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    for (const TQuickCompareChoice &c : choices)
        box->addItem(c.text);
    box->setCurrentIndex(0);
    int widest = 0;
    for (const TQuickCompareChoice &c : choices)
        widest = std::max(widest, box->fontMetrics().horizontalAdvance(c.text));
    // Widest text measured in the box's own font, plus 48 pixels for the arrow and the style's
    // padding.
    box->setMinimumWidth(widest + 48);
    return box;
}

} // namespace vq
