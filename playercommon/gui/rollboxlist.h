#pragma once
// What a roll box shows: an ordered list of items, each with sorted named entries. The simple list
// holds the source modes of the browser; the extended list holds the export tasks and always ends
// with one empty placeholder, "New export task", into which channels go to start a new task.
#include <vector>

#include <boost/signals2/signal.hpp>

#include <QString>
#include <QVariant>

struct RollBoxEntry {
    // Unique within its item.
    QString name;
    QVariant data;
};

struct RollBoxItem {
    // Kept sorted by name.
    std::vector<RollBoxEntry> entries;
    QVariant data;
    bool checked = false;
    // 0 ... 100.
    int progress = 0;

    // "New export task" for a placeholder, else the entry names joined by ", ".
    QString Caption() const;
    // An empty name, or one already there, adds nothing.
    void AddEntry(const QString& name, const QVariant& data);
};

class IRollBoxList {
public:
    virtual ~IRollBoxList() = default;

    virtual bool IsExtended() const = 0;
    virtual void Add(const QString& name, const QVariant& data) = 0;
    virtual void Remove(int index) = 0;
    virtual int Count() const = 0;
    virtual void Clear() = 0;
    // index must be valid.
    virtual RollBoxItem* Item(int index) = 0;
    virtual void SetItem(int index, const RollBoxItem& item) = 0;
    virtual void SetData(int index, const QVariant& data) = 0;
    // The first item with equal data, else -1.
    virtual int Find(const QVariant& data) const = 0;
    virtual void SetChecked(int index, bool checked) = 0;
    virtual void SetProgress(int index, int progress) = 0;
    virtual void SetSorted(bool sorted) = 0;

    // Anything shown changed: views repaint.
    boost::signals2::signal<void()> Updated;
    // Items added, removed, replaced, merged, cleared or re-sorted: views re-read the current item.
    boost::signals2::signal<void()> Changed;
};

class SimpleRollBoxList : public IRollBoxList {
public:
    bool IsExtended() const override { return false; }
    void Add(const QString& name, const QVariant& data) override;
    void Remove(int index) override;
    int Count() const override { return static_cast<int>(m_items.size()); }
    void Clear() override;
    RollBoxItem* Item(int index) override { return &m_items.at(static_cast<std::size_t>(index)); }
    void SetItem(int index, const RollBoxItem& item) override;
    void SetData(int index, const QVariant& data) override;
    int Find(const QVariant& data) const override;
    void SetChecked(int index, bool checked) override;
    void SetProgress(int index, int progress) override;
    void SetSorted(bool sorted) override;

protected:
    bool Valid(int index) const { return index >= 0 && index < Count(); }
    void Sort();
    void Notify() {
        Updated();
        Changed();
    }

    bool m_bSorted = false;
    std::vector<RollBoxItem> m_items;
};

class ExtendedRollBoxList : public SimpleRollBoxList {
public:
    bool IsExtended() const override { return true; }
    // Leaves just the placeholder.
    void Clear() override;
    // Merges the entries into the stored item; filling the placeholder adds a new one.
    void SetItem(int index, const RollBoxItem& item) override;
};
