#include "SystemInfoReport.h"

namespace vq {

TSystemInfoReport::TSystemInfoReport(std::function<TSystemFacts()> facts, QObject *parent)
    : QObject(parent)
    , m_facts(std::move(facts))
    , m_model(new QStringListModel(this))
    , m_chain(new TWhoisChain(this))
{
    connect(m_chain, &TWhoisChain::reportDue, this, &TSystemInfoReport::BuildSystemInfo);
    connect(m_chain, &TWhoisChain::linesAdded, this, &TSystemInfoReport::append);
    connect(m_chain, &TWhoisChain::finished, this, [this] {
        m_finished = true;
        Q_EMIT finished();
    });
}

void TSystemInfoReport::Start(const QString &externalAddress)
{
    if (m_started)
        return;
    m_started = true;
    m_chain->Start(externalAddress);
}

void TSystemInfoReport::BuildSystemInfo(const QString &address, const QString &hostName)
{
    if (m_built)
        return;
    TSystemFacts facts = m_facts();
    facts.externalAddress = address;
    facts.externalHostName = hostName;
    append(vq::BuildSystemInfo(facts));
    m_built = true;
    Q_EMIT built();
}

void TSystemInfoReport::append(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    const int row = m_model->rowCount();
    m_model->insertRows(row, int(lines.size()));
    for (int i = 0; i < lines.size(); ++i)
        m_model->setData(m_model->index(row + i), lines.at(i));
}

} // namespace vq
