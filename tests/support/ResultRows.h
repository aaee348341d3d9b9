#pragma once

// The reference service's table answers as one line of text, for the server tests (which link
// the service's library): cells joined by ",", rows by ";", a null cell as "null".
#include "Comparisons.h"

#include <QStringList>

namespace vq::test {

inline QString ResultRows(const server::ResultTable &t)
{
    QStringList rows;
    for (const QVariantList &r : t.rows) {
        QStringList cells;
        for (const QVariant &v : r)
            cells.append(v.isNull() ? QStringLiteral("null") : v.toString());
        rows.append(cells.join(u','));
    }
    return rows.join(u';');
}

} // namespace vq::test
