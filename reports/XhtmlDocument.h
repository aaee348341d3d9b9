#pragma once

#include "ReportModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace vq::reports {

// The time stamp of a document: the short date, a blank and the short time of the locale.
QString DocumentStamp(const QDateTime &when, const QLocale &locale = QLocale::system());

// Text for an XHTML document in US-ASCII: the characters markup reserves become entity
// references, everything outside ASCII a numeric character reference, and characters that XML
// cannot carry at all (control characters, lone surrogates) the replacement character.
QString XmlText(const QString &text);

// The list document: the head with the style sheet, the list as a table and, when the report
// has totals, the test summary. Lines end with CR LF; the bytes are plain ASCII.
QByteArray ListDocument(const ListReport &report, const QString &stamp);

// The system information document: a heading, then one table per group.
QByteArray SystemInformationDocument(const SystemInformationReport &report, const QString &stamp);

} // namespace vq::reports
