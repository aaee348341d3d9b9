#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace Ui {
class TFrmSettings;
}

namespace vq {

class ConfigFile;
class IPrompts;
namespace platform {
class Autostart;
}

// What the "Settings" dialog edits.
struct TSettingsValues {
    int multiplier = 0;       // display unit
    int refreshInterval = -1; // the stored "RefreshInterval" value; -1: none chosen
    bool useSkin = false;
    bool charts3D = true;
    bool startWithDesktop = false;
    bool closeMinimize = false;
    bool useWinInet = false; // the system's network settings
    int ipVersion = 0;       // the stored "IPVersion": 0 automatic, 4 IPv4 only, 6 IPv6 only
    int siteSeconds = 0;     // the stored "SiteTimeLimit": the longest a site may take; 0 no limit
    bool proxyEnabled = false;
    QString proxyServer;
    QString proxyPort;
    QStringList sites; // the personal sites in list order
};

// The "Settings" dialog. It only edits values: the main window hands them in, shows the dialog
// and applies what the user confirmed. One instance lives as long as the main window, so the
// controls keep their state between showings.
class TFrmSettings : public QDialog
{
    Q_OBJECT
public:
    TFrmSettings(IPrompts &prompts, platform::Autostart &autostart, QWidget *parent = nullptr);
    ~TFrmSettings() override;

    // Loads the personal site list from the configuration, in file order. Runs once.
    void FormCreate(const ConfigFile &config);
    // Refreshes "start with the session" from the autostart entry. Runs at every showing.
    void FormShow();

    void cbIeSettingsClick();
    void cbProxyClick();
    void btnAddClick();
    void btnDeleteClick();
    void btnMoveUpClick();
    void btnMoveDownClick();
    void ListBox1Click();
    void ListBox1MouseDown(int index);
    // Moves the entry where the drag began (ListBox1MouseDown) to the drop target: a row index,
    // or the number of entries for a drop below the last one.
    void ListBox1DragDrop(int target);

    // The personal sites in list order.
    QStringList Sites() const;

    // What the controls show, and the controls set to values.
    TSettingsValues Values() const;
    void SetValues(const TSettingsValues &values);

    QListWidget *ListBox1() const;
    QPushButton *btnAdd() const;
    QPushButton *btnDelete() const;
    QToolButton *btnMoveUp() const;
    QToolButton *btnMoveDown() const;
    QCheckBox *cbUseSkin() const;
    QCheckBox *cb3DCharts() const;
    QComboBox *ComboBox2() const; // display unit
    QComboBox *ComboBox1() const; // refresh interval
    QCheckBox *cbStartWithWindows() const;
    QCheckBox *cbCloseMinimize() const;
    QCheckBox *cbIeSettings() const;
    QComboBox *cbIPVersion() const; // "Automatic", "IPv4 only", "IPv6 only"
    QSpinBox *seSiteSeconds() const; // "Longest time per site", 0 shown as "No limit"
    QCheckBox *cbProxy() const;
    QGroupBox *GroupBox1() const;
    QLineEdit *Edit1() const; // proxy server
    QLineEdit *Edit2() const; // proxy port
    QPushButton *BitBtn1() const; // OK
    QPushButton *BitBtn2() const; // Cancel

    // The refresh list shows the stored "RefreshInterval" values 0-3 in their order, then "Only
    // at start" (stored 5: a run each time the window is shown) and "Never" (stored 4: no
    // periodic runs). -1 for anything else.
    static int RefreshStoredValue(int listIndex);
    static int RefreshListIndex(int storedValue);
    // Selects the entry of a stored value (none for a value outside the list).
    void ShowRefreshInterval(int storedValue);

    // Strips what the add prompt does not keep: a leading "http://" (case-sensitive) and one
    // trailing "/".
    static QString NormaliseNewSite(const QString &text);
    // Why an address cannot go into the personal list (which the configuration file keeps as
    // keys: "=" would cut it, "[" or ";" at its start would hide it); empty when it can.
    static QString PersonalSiteRefusal(const QString &site);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void swapWith(int offset);

    std::unique_ptr<Ui::TFrmSettings> ui;
    IPrompts &m_prompts;
    platform::Autostart &m_autostart;
    int m_dragSource = -1;
};

} // namespace vq
