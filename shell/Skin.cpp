#include "Skin.h"

#include "ColorScheme.h"

#include <QApplication>
#include <QFile>

namespace vq {

void TSkin::SetActive(bool active)
{
    m_active = active;
    QString sheet;
    if (active) {
        // The light skin keeps its own colours; the dark one takes them from the palette.
        m_dark = platform::IsDarkPalette(QApplication::palette());
        QFile skin(m_dark ? QStringLiteral(":/skin/veloqua-dark.qss") : QStringLiteral(":/skin/veloqua.qss"));
        if (skin.open(QIODevice::ReadOnly))
            sheet = QString::fromUtf8(skin.readAll());
    }
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(sheet);
}

bool TSkin::Outdated() const
{
    return m_active && m_dark != platform::IsDarkPalette(QApplication::palette());
}

} // namespace vq
