#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace vq {

using VersionValues = QList<QPair<QString, QString>>;

// The product values of this build, as name=value pairs in a fixed order of names
// ("CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
// "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments", "Author",
// "PubDate"); a value the build leaves empty is absent.
VersionValues ProductVersionValues();

// The value of a name, looked up without regard to case; empty when absent.
QString VersionValue(const VersionValues &values, const QString &name);

} // namespace vq
