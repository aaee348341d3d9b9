#pragma once

#include <QTextBrowser>
#include <QUrl>
#include <QWidget>

class QHelpEngine;

namespace vq {

// Shows help pages straight from the help collection.
class HelpBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    explicit HelpBrowser(QHelpEngine *engine, QWidget *parent = nullptr);
    QVariant loadResource(int type, const QUrl &name) override;

private:
    QHelpEngine *m_engine;
};

// The help window: the table of contents beside the page.
class HelpWindow : public QWidget
{
    Q_OBJECT

public:
    explicit HelpWindow(QHelpEngine *engine, QWidget *parent = nullptr);
    ~HelpWindow() override;

    void showTopic(const QUrl &url);
    QUrl currentTopic() const;
    // A link clicked in a page: a help topic opens here, anything else on the desktop.
    void followLink(const QUrl &url);
    HelpBrowser *browser() const { return m_browser; }

private:
    QHelpEngine *m_engine;
    HelpBrowser *m_browser;
};

} // namespace vq
