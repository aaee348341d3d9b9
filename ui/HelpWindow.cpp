/*
 * Shows help pages in a window that puts the engine's table of contents beside a text browser. The
 * browser loads "qthelp" resources from the engine and passes clicked links to followLink, which
 * keeps help topics in the window and sends other addresses to the desktop. The contents widget is
 * borrowed from the engine: the constructor moves it into the splitter and the destructor detaches
 * it again. showTopic moves the page and the selected contents entry together.
 */
#include "HelpWindow.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHelpContentItem>
#include <QHelpContentModel>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QSplitter>

namespace vq {

HelpBrowser::HelpBrowser(QHelpEngine *engine, QWidget *parent)
    : QTextBrowser(parent)
    , m_engine(engine)
{
    // Links are followed by the help window: a link between help pages names its topic with the
    // collection's own scheme, which the desktop does not know.
    setOpenLinks(false);
}

QVariant HelpBrowser::loadResource(int type, const QUrl &name)
{
    // Pages and their images live inside the collection, so only the engine can supply them; every
    // other scheme uses QTextBrowser's own loading.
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
    // The engine's own contents widget is reparented into the splitter, so the destructor must
    // hand it back before the splitter deletes its children.
    QHelpContentWidget *contents = engine->contentWidget();
    contents->setParent(splitter);
    contents->setObjectName(QStringLiteral("HelpContents"));
    splitter->addWidget(contents);
    splitter->addWidget(m_browser);
    // Only the page stretches, so a wider window gives the extra room to the page and the contents
    // keep their width.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 600});
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    connect(contents, &QHelpContentWidget::linkActivated, this, &HelpWindow::showTopic);
    // One click on an entry opens its topic.
    connect(contents, &QTreeView::clicked, this, [this](const QModelIndex &index) {
        if (const QHelpContentItem *item = m_engine->contentModel()->contentItemAt(index))
            showTopic(item->url());
    });
    connect(m_browser, &QTextBrowser::anchorClicked, this, &HelpWindow::followLink);
    // The model can be filled after the window exists, so the tree is expanded whenever the
    // contents are created.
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
        // Keeps the tree in step with the page, including pages reached by links; an address with
        // no entry leaves the selection unchanged.
        const QModelIndex index = contents->indexOf(url);
        if (index.isValid())
            contents->setCurrentIndex(index);
    }
}

void HelpWindow::followLink(const QUrl &url)
{
    if (url.scheme() == QLatin1String("qthelp") || url.isRelative()) {
        showTopic(m_browser->source().resolved(url));
        return;
    }
    QDesktopServices::openUrl(url);
}

QUrl HelpWindow::currentTopic() const
{
    return m_browser->source();
}

} // namespace vq
