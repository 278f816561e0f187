#pragma once
// What the maker of a branded build sets in "oem.properties.xml" beside the program.
#include <QString>

class QXmlStreamReader;

class QOemSettings {
public:
    static QOemSettings& instance();

    // Reads the file at m_path: a missing file turns every source kind on; a file that cannot be
    // opened is logged and changes nothing.
    void Load();
    // Reads a document to its end; only "ShowAllVideoSource" elements count, wherever they stand.
    // A reader error is logged; what was read before it stays.
    void read(QXmlStreamReader& reader);

    // Drives and archive folders are offered as sources.
    bool m_bShowAllVideoSource = false;
    QString m_path;

    // Tests read a file of their own; the program's own is beside the program.
    void SetPathForTests(const QString& path) { m_path = path; }

private:
    QOemSettings();
};
