/*
 * Keeps the tray settings in fields and pushes them to a QSystemTrayIcon in sync(), which each
 * setter calls right after storing its value. The real icon is made lazily, on the first sync with
 * visibility on and a system tray present; before that the setters only record state, and once
 * made the icon is kept and only shown or hidden. A click or double-click on it is passed on as
 * doubleClicked. DefaultTrayImages and ApplicationIcon build icons from bundled resources.
 */
#include "TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace vq::platform {

TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent)
{
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setImages(const QList<QIcon> &images)
{
    m_images = images;
    sync();
}

void TrayIcon::setImageIndex(int index)
{
    m_imageIndex = index;
    sync();
}

void TrayIcon::setHint(const QString &hint)
{
    m_hint = hint;
    sync();
}

void TrayIcon::setMenu(QMenu *menu)
{
    m_menu = menu;
    sync();
}

void TrayIcon::setVisible(bool visible)
{
    m_visible = visible;
    sync();
}

bool TrayIcon::isShownInTray() const
{
    return m_tray && m_tray->isVisible();
}

void TrayIcon::sync()
{
    // Once m_tray exists this block is skipped, so later syncs update the same icon even when
    // visibility is switched off.
    if (!m_tray) {
        // No tray on this desktop (or no desktop at all): keep the state only. Running without
        // the icon is fine; the window stays reachable through a second start.
        if (!m_visible || !QSystemTrayIcon::isSystemTrayAvailable())
            return;
        m_tray = new QSystemTrayIcon(this);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            // Trigger, a single click, is treated like a double click, so either one reaches the
            // same handler.
            if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
                Q_EMIT doubleClicked();
        });
    }
    // An index out of range, such as the default -1 or any index before setImages, leaves the
    // current icon as it is, so the setters can be called in any order.
    if (m_imageIndex >= 0 && m_imageIndex < m_images.size())
        m_tray->setIcon(m_images.at(m_imageIndex));
    m_tray->setToolTip(m_hint);
    m_tray->setContextMenu(m_menu);
    m_tray->setVisible(m_visible);
}

QList<QIcon> DefaultTrayImages()
{
    QList<QIcon> images;
    // The loop order sets the indexes: "red" becomes image 0 and "green" image 1.
    for (const char *state : {"red", "green"}) {
        QIcon icon;
        for (const int size : {16, 22}) {
            // For example "red" and 22 give ":/icons/tray/tray-red-22", added as ".png" at 22x22
            // and "@2x.png" at 44x44.
            const QString base = QStringLiteral(":/icons/tray/tray-%1-%2").arg(QLatin1String(state)).arg(size);
            icon.addFile(base + QStringLiteral(".png"), QSize(size, size));
            icon.addFile(base + QStringLiteral("@2x.png"), QSize(2 * size, 2 * size));
        }
        images.append(icon);
    }
    return images;
}

QIcon ApplicationIcon()
{
    QIcon bundled;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        bundled.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(QLatin1String(kApplicationIconName)),
                        QSize(size, size));
    // An icon of that name in the desktop theme wins; the bundled sizes are used only without one.
    return QIcon::fromTheme(QLatin1String(kApplicationIconName), bundled);
}

} // namespace vq::platform
