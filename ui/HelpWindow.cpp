#include "HelpWindow.h"

#include <QHBoxLayout>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QSplitter>

namespace vq {

HelpBrowser::HelpBrowser(QHelpEngine *engine, QWidget *parent)
    : QTextBrowser(parent)
    , m_engine(engine)
{
    setOpenExternalLinks(true);
}

QVariant HelpBrowser::loadResource(int type, const QUrl &name)
{
    if (name.scheme() == QLatin1String("qthelp"))
        return m_engine->fileData(name);
    return QTextBrowser::loadResource(type, name);
}

HelpWindow::HelpWindow(QHelpEngine *engine, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_engine(engine)
    , m_browser(new HelpBrowser(engine, this))
{
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Veloqua Help"));
    resize(820, 560);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    QHelpContentWidget *contents = engine->contentWidget();
    contents->setParent(splitter);
    contents->setObjectName(QStringLiteral("HelpContents"));
    splitter->addWidget(contents);
    splitter->addWidget(m_browser);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 600});
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    connect(contents, &QHelpContentWidget::linkActivated, this, &HelpWindow::showTopic);
    connect(engine->contentModel(), &QHelpContentModel::contentsCreated, contents, &QTreeView::expandAll);
}

HelpWindow::~HelpWindow()
{
    // The contents widget belongs to the engine, which may outlive this window.
    if (QHelpContentWidget *contents = m_engine->contentWidget())
        contents->setParent(nullptr);
}

void HelpWindow::showTopic(const QUrl &url)
{
    m_browser->setSource(url);
    if (auto *contents = m_engine->contentWidget()) {
        const QModelIndex index = contents->indexOf(url);
        if (index.isValid())
            contents->setCurrentIndex(index);
    }
}

QUrl HelpWindow::currentTopic() const
{
    return m_browser->source();
}

} // namespace vq
