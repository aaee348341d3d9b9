#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QHelpEngine;
class QWidget;

namespace vq {

class HelpWindow;
class IPrompts;

// The program's one help component: opens the help collection (built from data/help at compile
// time) in a help window, at its table of contents or at the topic of a help context. With
// installF1, F1 anywhere opens the topic of the window or page that has the focus.
class HelpRouter : public QObject
{
    Q_OBJECT

public:
    explicit HelpRouter(IPrompts *prompts = nullptr, QObject *parent = nullptr);
    ~HelpRouter() override;

    // The help collection (veloqua.qhc); "veloqua.qhc" beside the program by default.
    void setHelpFile(const QString &collectionFile);
    QString helpFile() const { return m_helpFile; }

    // The help window with its contents, at the first topic.
    bool showContents();
    // The help window at the topic of a help context (200 ... 1000).
    bool showContext(int context);
    // The address of a context's topic; empty when the help has none.
    QUrl topicOf(int context);

    // Reacts to F1 in every window of the application.
    void installF1();

    // The help context of a widget: its own or its nearest ancestor's, where a tab page counts
    // as the ancestor of its tab bar; 0 when none has one.
    static int HelpContextOf(const QWidget *widget);

    HelpWindow *window() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool open();
    void closeEngine();
    bool showTopic(const QUrl &url);

    IPrompts *m_prompts;
    QString m_helpFile;
    QHelpEngine *m_engine = nullptr;
    QPointer<HelpWindow> m_window;
};

} // namespace vq
