/*
 * Reads the OEM file and keeps whether all video source kinds are offered. The constructor of the
 * one shared object settles only the path, so the file is not read until Load is called. Load
 * opens the file and passes it to read, which sets the switch.
 */
#include "settings/oemsettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>

#include "log/halviklogger.h"
#include "platform/files/folders.h"

QOemSettings& QOemSettings::instance() {
    static QOemSettings settings;
    return settings;
}

QOemSettings::QOemSettings() {
    // The tools read no OEM file and run without an application object.
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                        : QString::fromStdString(linuxhost::ProgramFolder());
    m_path = folder + "/oem.properties.xml";
}

void QOemSettings::Load() {
    QFile file(m_path);
    if (!file.exists()) {
        m_bShowAllVideoSource = true;
        return;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        HALVIK_LOG_ERROR("oem.properties.xml file opening error");
        return;
    }
    QXmlStreamReader reader(&file);
    read(reader);
    file.close();
}

void QOemSettings::read(QXmlStreamReader& reader) {
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        if (reader.name() != QLatin1String("ShowAllVideoSource")) continue;
        const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        bool number = false;
        const qlonglong value = text.trimmed().toLongLong(&number);
        // Each matching element overwrites the switch, so the last one decides: " 1 " gives true,
        // while "0", "yes" or an empty element gives false.
        m_bShowAllVideoSource = number && value != 0;
    }
    if (reader.hasError()) {
        const QByteArray error = reader.errorString().toUtf8();
        HALVIK_LOG_ERROR("%s", error.constData());
    }
}
