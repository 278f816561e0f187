/*
 * Keeps the items of a roll box in a vector and reports changes through two signals. Adding,
 * removing, clearing, replacing and re-sorting end in Notify, which fires Updated and then
 * Changed; a check mark or progress value fires Updated alone. The extended list builds on the
 * simple one: it reuses Add with an empty name to make its placeholder and merges into stored
 * items where the simple list replaces them.
 */
#include "gui/rollboxlist.h"

#include <algorithm>

#include <QCoreApplication>
#include <QStringList>

QString RollBoxItem::Caption() const {
    if (entries.empty()) return QCoreApplication::translate("QLocalizer", "New export task");
    QStringList names;
    for (const RollBoxEntry& e : entries) names << e.name;
    return names.join(QStringLiteral(", "));
}

void RollBoxItem::AddEntry(const QString& name, const QVariant& value) {
    if (name.isEmpty()) return;
    // A name already present keeps its first value; the new one is dropped.
    if (std::any_of(entries.begin(), entries.end(), [&](const RollBoxEntry& e) { return e.name == name; })) return;
    entries.push_back({name, value});
    std::sort(entries.begin(), entries.end(), [](const RollBoxEntry& a, const RollBoxEntry& b) { return a.name < b.name; });
}

void SimpleRollBoxList::Sort() {
    // Moves items, so an index a caller kept may point to another item afterwards. std::sort is
    // not stable: items with equal captions may swap places.
    std::sort(m_items.begin(), m_items.end(),
              [](const RollBoxItem& a, const RollBoxItem& b) { return a.Caption() < b.Caption(); });
}

void SimpleRollBoxList::Add(const QString& name, const QVariant& data) {
    RollBoxItem item;
    // The data belongs to the item, where Find looks for it, while the entry gets a null value. An
    // empty name leaves the item without entries, which is what makes it a placeholder.
    item.AddEntry(name, QVariant());
    item.data = data;
    m_items.push_back(std::move(item));
    if (m_bSorted) Sort();
    Notify();
}

void SimpleRollBoxList::Remove(int index) {
    if (Valid(index)) m_items.erase(m_items.begin() + index);
    Notify();
}

void SimpleRollBoxList::Clear() {
    m_items.clear();
    Notify();
}

void SimpleRollBoxList::SetItem(int index, const RollBoxItem& item) {
    if (index == -1) return;
    if (!Valid(index)) return;  // nothing to replace there
    RollBoxItem& stored = m_items[static_cast<std::size_t>(index)];
    // A caller may hand back the very item it got from Item(); its entries are then already in
    // place.
    if (&stored != &item) stored.entries = item.entries;
    stored.data = item.data;
    stored.checked = item.checked;
    stored.progress = item.progress;
    Notify();
}

void SimpleRollBoxList::SetData(int index, const QVariant& data) {
    if (Valid(index)) m_items[static_cast<std::size_t>(index)].data = data;
}

int SimpleRollBoxList::Find(const QVariant& data) const {
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].data == data) return static_cast<int>(i);
    return -1;
}

void SimpleRollBoxList::SetChecked(int index, bool checked) {
    if (index == -1 || !Valid(index)) return;
    m_items[static_cast<std::size_t>(index)].checked = checked;
    Updated();
}

void SimpleRollBoxList::SetProgress(int index, int progress) {
    if (index == -1 || !Valid(index)) return;
    m_items[static_cast<std::size_t>(index)].progress = progress;
    Updated();
}

void SimpleRollBoxList::SetSorted(bool sorted) {
    m_bSorted = sorted;
    if (sorted) Sort();
    Notify();
}

void ExtendedRollBoxList::Clear() {
    // Empties the vector directly instead of calling the base Clear, so views are notified once,
    // when the placeholder is already there.
    m_items.clear();
    Add(QString(), QVariant());
}

void ExtendedRollBoxList::SetItem(int index, const RollBoxItem& item) {
    if (index == -1 || !Valid(index)) return;
    // A copy: item may be the stored item itself.
    const RollBoxItem incoming = item;
    RollBoxItem& stored = m_items[static_cast<std::size_t>(index)];
    for (const RollBoxEntry& e : incoming.entries) stored.AddEntry(e.name, e.data);
    stored.data = incoming.data;
    // Entries in the last item mean that the placeholder was filled. Merging C into index 1 of [A,
    // placeholder] gives [A, C, placeholder]. Add notifies by itself, so each branch notifies
    // once. Do not use stored after Add: the vector may have moved its items.
    if (!m_items.back().entries.empty())
        Add(QString(), QVariant());
    else
        Notify();
}
