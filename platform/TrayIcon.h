#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace vq::platform {

// The notification-area icon. It keeps its own state (image index, hint, visibility) whether or
// not the desktop has a tray, so the program and its tests behave the same everywhere; the
// real icon is created only where a tray exists.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    void setImages(const QList<QIcon> &images);
    void setImageIndex(int index);
    int imageIndex() const { return m_imageIndex; }

    void setHint(const QString &hint);
    QString hint() const { return m_hint; }

    void setMenu(QMenu *menu);

    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }

    // Whether a real icon stands in a tray right now.
    bool isShownInTray() const;

Q_SIGNALS:
    void doubleClicked();

private:
    void sync();

    QList<QIcon> m_images;
    int m_imageIndex = -1;
    QString m_hint;
    bool m_visible = false;
    QMenu *m_menu = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
};

// The two tray images, small speed dials: 0 red, 1 green. Each holds pictures drawn for 16 and
// 22 pixels and their doubles for high-density screens (data/icons/tray-*.svg).
QList<QIcon> DefaultTrayImages();

// The program's icon, for the window and the About box: the desktop theme's
// "com.tavistel.Veloqua" (the installed hicolor icon, or a theme's own), else the bundled one.
inline constexpr auto kApplicationIconName = "com.tavistel.Veloqua";
QIcon ApplicationIcon();

} // namespace vq::platform
