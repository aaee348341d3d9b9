/*
 * Builds the system information report as a growing list model. TWhoisChain drives the work. Its
 * reportDue signal gives the external address and host name, and the local facts are then gathered
 * through the injected function, formatted by the free BuildSystemInfo and appended. Its
 * linesAdded signal appends further lines, and finished marks the end. Start and BuildSystemInfo
 * each run at most once.
 */
#include "SystemInfoReport.h"

namespace vq {

int TReportLinesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant TReportLinesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    return m_lines.at(index.row());
}

void TReportLinesModel::append(const QStringList &lines)
{
    // Nothing is signalled for an empty list, since a begin-insert range whose last row comes
    // before its first would be invalid.
    if (lines.isEmpty())
        return;
    const int first = int(m_lines.size());
    beginInsertRows(QModelIndex(), first, first + int(lines.size()) - 1);
    m_lines += lines;
    endInsertRows();
}

TSystemInfoReport::TSystemInfoReport(std::function<TSystemFacts()> facts, QObject *parent)
    : QObject(parent)
    , m_facts(std::move(facts))
    , m_model(new TReportLinesModel(this))
    , m_chain(new TWhoisChain(this))
{
    // The report's lines go in when the chain asks for them, not at construction, so the facts are
    // read only then.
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
    // A second reportDue would duplicate the whole report, so only the first is used.
    if (m_built)
        return;
    TSystemFacts facts = m_facts();
    facts.externalAddress = address;
    facts.externalHostName = hostName;
    // Qualified, because inside this member an unqualified BuildSystemInfo finds the member itself
    // and not the free function.
    append(vq::BuildSystemInfo(facts));
    m_built = true;
    Q_EMIT built();
}

void TSystemInfoReport::append(const QStringList &lines)
{
    m_model->append(lines);
}

} // namespace vq
