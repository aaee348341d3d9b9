#include "HelpRouter.h"

#include "HelpWindow.h"
#include "Prompts.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpLink>
#include <QKeyEvent>
#include <QTabWidget>
#include <QWindow>

namespace vq {

namespace {

// Windows and pages that do not carry a "helpContext" property of their own, by object name.
constexpr std::pair<const char *, int> kContexts[] = {
    {"TMainFrm", 200},       {"MainFrm", 200},           {"TFrmUserInfo", 200},   {"tsGlobal", 300},
    {"tsLocal", 400},        {"tsQuickCompare", 500},    {"tsPeriod", 500},       {"tsCurrent", 500},
    {"tsPing", 600},         {"tsSysInfo", 700},         {"TFrmProfileInfo", 800}, {"TFrmSelectProfile", 800},
    {"TFrmSettings", 900},   {"TAboutBox", 1000},
};

int OwnContext(const QWidget *w)
{
    bool ok = false;
    const int own = w->property("helpContext").toInt(&ok);
    if (ok && own > 0)
        return own;
    const QString name = w->objectName();
    QString className = QString::fromLatin1(w->metaObject()->className());
    className = className.mid(className.lastIndexOf(u':') + 1);
    for (const auto &[key, context] : kContexts) {
        if (name == QLatin1String(key) || className == QLatin1String(key))
            return context;
    }
    return 0;
}

} // namespace

HelpRouter::HelpRouter(IPrompts *prompts, QObject *parent)
    : QObject(parent)
    , m_prompts(prompts)
    , m_helpFile(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("veloqua.qhc")))
{
}

HelpRouter::~HelpRouter()
{
    closeEngine();
}

void HelpRouter::closeEngine()
{
    delete m_window;
    if (!m_engine)
        return;
    QPointer<QWidget> contents = m_engine->contentWidget();
    delete m_engine;
    m_engine = nullptr;
    delete contents.data(); // when the engine left it to us
}

HelpWindow *HelpRouter::window() const
{
    return m_window;
}

void HelpRouter::setHelpFile(const QString &collectionFile)
{
    if (collectionFile == m_helpFile)
        return;
    m_helpFile = collectionFile;
    closeEngine();
}

bool HelpRouter::open()
{
    if (m_engine)
        return true;
    if (!QFileInfo(m_helpFile).isFile()) {
        if (m_prompts)
            m_prompts->error(QStringLiteral("The help file %1 cannot be found.").arg(QDir::toNativeSeparators(m_helpFile)));
        return false;
    }
    m_engine = new QHelpEngine(m_helpFile, this);
    m_engine->setReadOnly(true); // an installed program's folder may not be ours to write
    if (!m_engine->setupData()) {
        if (m_prompts)
            m_prompts->error(QStringLiteral("The help file %1 cannot be opened: %2").arg(m_helpFile, m_engine->error()));
        closeEngine();
        return false;
    }
    return true;
}

QUrl HelpRouter::topicOf(int context)
{
    if (!open())
        return {};
    const QList<QHelpLink> links = m_engine->documentsForIdentifier(QString::number(context));
    return links.isEmpty() ? QUrl() : links.first().url;
}

bool HelpRouter::showTopic(const QUrl &url)
{
    if (!m_window)
        m_window = new HelpWindow(m_engine);
    m_window->showTopic(url);
    m_window->show();
    // A modal dialog blocks every window but those that stand by it: help asked for from the
    // dialog (F1) stands by it (its transient child), so that it can be read and clicked while
    // the dialog is open; it stays open after the dialog closes. The window keeps no modality
    // of its own.
    QWindow *dialog = nullptr;
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->window() != m_window.data())
        dialog = modal->window()->windowHandle();
    if (QWindow *help = m_window->windowHandle(); help && help->transientParent() != dialog)
        help->setTransientParent(dialog);
    m_window->raise();
    m_window->activateWindow();
    return true;
}

bool HelpRouter::showContents()
{
    const QUrl first = topicOf(200);
    if (!m_engine)
        return false;
    return showTopic(first);
}

bool HelpRouter::showContext(int context)
{
    const QUrl url = topicOf(context);
    if (!m_engine)
        return false;
    // A context without a topic of its own opens the contents.
    return showTopic(url.isEmpty() ? topicOf(200) : url);
}

int HelpRouter::HelpContextOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (const auto *tabs = qobject_cast<const QTabWidget *>(w)) {
            if (const QWidget *page = tabs->currentWidget()) {
                if (const int context = OwnContext(page))
                    return context;
            }
        }
        if (const int context = OwnContext(w))
            return context;
    }
    return 0;
}

void HelpRouter::installF1()
{
    qApp->installEventFilter(this);
}

bool HelpRouter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_F1
        && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        QWidget *target = qobject_cast<QWidget *>(watched);
        if (target && (!m_window || target->window() != m_window.data())) {
            showContext(HelpContextOf(target));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vq
