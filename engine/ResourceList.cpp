/*
 * Holds a list of addresses that grows by cheap appends and is sorted and deduplicated by
 * case-folded key only when it is read. Add rejects a key already in m_keys, so reads normally
 * meet no duplicates. Transform can create them, and settle drops them with a stable sort followed
 * by unique. m_settled holds the size at the last settle, so a read after an append or a Transform
 * sorts once.
 */
#include "ResourceList.h"

#include <algorithm>

namespace vq {

void TResourceList::Add(const QString &entry)
{
    QString key = entry.toCaseFolded();
    if (m_keys.contains(key))
        return; // the first spelling stays
    // The cap counts distinct keys. Once it is reached, every new address is dropped and only the
    // flag records it, until Clear.
    if (m_keys.size() >= kMaxEntries) {
        m_overflowed = true;
        return;
    }
    m_keys.insert(key);
    m_entries.push_back({std::move(key), entry});
}

void TResourceList::AddStrings(const QStringList &entries)
{
    m_entries.reserve(m_entries.size() + std::size_t(entries.size()));
    for (const QString &entry : entries)
        Add(entry);
}

void TResourceList::Clear()
{
    m_entries.clear();
    m_keys.clear();
    m_settled = 0;
    m_overflowed = false;
}

void TResourceList::Transform(const std::function<QString(const QString &)> &f)
{
    settle();
    m_keys.clear();
    for (Entry &e : m_entries) {
        e.text = f(e.text);
        e.key = e.text.toCaseFolded();
        m_keys.insert(e.key);
    }
    // Zero forces the next read to sort again and drop the entries that f made equal.
    m_settled = 0;
}

void TResourceList::settle() const
{
    if (m_settled == qsizetype(m_entries.size()))
        return;
    // Stable, so that of several spellings of one address the one added first stays.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const Entry &a, const Entry &b) { return a.key < b.key; });
    auto last = std::unique(m_entries.begin(), m_entries.end(),
                            [](const Entry &a, const Entry &b) { return a.key == b.key; });
    m_entries.erase(last, m_entries.end());
    m_settled = qsizetype(m_entries.size());
}

qsizetype TResourceList::Count() const
{
    settle();
    return qsizetype(m_entries.size());
}

const QString &TResourceList::operator[](qsizetype index) const
{
    settle();
    return m_entries.at(std::size_t(index)).text;
}

QStringList TResourceList::Strings() const
{
    settle();
    QStringList out;
    out.reserve(qsizetype(m_entries.size()));
    for (const Entry &e : m_entries)
        out.append(e.text);
    return out;
}

} // namespace vq
