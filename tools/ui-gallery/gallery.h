#pragma once
// The widget table of ui-gallery: each entry makes one widget, filled with fixed content, for a
// picture (--out) or a window (--show). Each group of widgets registers its entries from a source
// file of its own.
#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

struct GalleryContext {
    // One line on standard output, for scripts that drive a shown widget.
    std::function<void(const QString& line)> report;
};

struct GalleryEntry {
    QString name;
    QString description;
    std::function<std::unique_ptr<QWidget>(GalleryContext& context)> make;
};

class GalleryTable {
public:
    void Add(GalleryEntry entry) { m_entries.push_back(std::move(entry)); }
    const std::vector<GalleryEntry>& Entries() const { return m_entries; }
    const GalleryEntry* Find(const QString& name) const {
        for (const GalleryEntry& entry : m_entries)
            if (entry.name == name) return &entry;
        return nullptr;
    }

private:
    std::vector<GalleryEntry> m_entries;
};

// The date, time and camera pickers (pickers.cpp).
void RegisterPickers(GalleryTable& table);
