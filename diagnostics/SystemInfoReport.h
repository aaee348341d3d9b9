#pragma once

#include "SystemInfo.h"
#include "WhoisChain.h"

#include <QAbstractListModel>
#include <QObject>
#include <QStringList>

#include <functional>

namespace vq {

// Lines of text, read-only, that grow by whole batches: each batch is one insertion, however
// many lines it holds, so that a long answer costs time in proportion to its length.
class TReportLinesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void append(const QStringList &lines);
    const QStringList &stringList() const { return m_lines; }

private:
    QStringList m_lines;
};

// The "System Information" page's data: the report's lines in a list model, built once per run
// (when the external address is empty or private, at once; otherwise when the first WHOIS
// answer arrives) with the WHOIS lines below it. Printing and saving read the same model.
class TSystemInfoReport : public QObject
{
    Q_OBJECT
public:
    // facts gives this computer's facts when the report is built; the external address and host
    // name are filled in here.
    explicit TSystemInfoReport(std::function<TSystemFacts()> facts, QObject *parent = nullptr);

    TReportLinesModel *model() const { return m_model; }
    QStringList lines() const { return m_model->stringList(); }
    TWhoisChain *chain() const { return m_chain; }

    // The lookups and the report for an external address (empty when the service was not
    // reachable). Runs once; later calls do nothing.
    void Start(const QString &externalAddress);
    bool isBuilt() const { return m_built; }
    bool isFinished() const { return m_finished; }

Q_SIGNALS:
    void built();    // the report's own lines are in the model
    void finished(); // the WHOIS lines too

private:
    void BuildSystemInfo(const QString &address, const QString &hostName);
    void append(const QStringList &lines);

    std::function<TSystemFacts()> m_facts;
    TReportLinesModel *m_model = nullptr;
    TWhoisChain *m_chain = nullptr;
    bool m_started = false;
    bool m_built = false;
    bool m_finished = false;
};

} // namespace vq
