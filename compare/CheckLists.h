#pragma once

#include "ChartBuilders.h"
#include "QuickCompare.h"

class QComboBox;
class QListWidget;
class QString;
class QWidget;

namespace vq {

class TClientDataSet;

// The check lists of the comparison pages: a list widget whose entries are checkable, each
// carrying its id (ISPs) in Qt::UserRole. Filling a list sends no change signals.

// Clears the list and adds each vcISPName of cdsIsps, in the table's order, with its iISPId,
// checked.
void FillIspChecklist(QListWidget &list, const TClientDataSet &cdsIsps);
// Clears the list and adds each Code of cdsStates, in the table's order, checked.
void FillStateChecklist(QListWidget &list, const TClientDataSet &cdsStates);
// Checks or unchecks every entry, without change signals.
void SetAllChecked(QListWidget &list, bool checked);
// Whether an entry of each text is checked, for BuildCurrentChart.
TCheckMarks CheckMarks(const QListWidget &list);

// A selector of a comparison page: the choices' texts, the first one chosen, wide enough for the
// longest beside the arrow whatever the skin's padding.
QComboBox *ChoiceSelector(const QString &name, const QList<TQuickCompareChoice> &choices, QWidget *parent);

} // namespace vq
