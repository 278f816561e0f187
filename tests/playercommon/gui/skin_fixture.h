#pragma once
// What the skin tests share: the offscreen application with fixed fonts, locale and zone, and
// skin pictures of the test's own in a folder of the program's resources that only this process
// uses (tests run in parallel from one program folder).
#include <cstdlib>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>

#include "gui/skin.h"

inline QApplication& SkinApp() {
    static int argc = 1;
    static char name[] = "skin_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::setenv("TZ", "UTC", 1);
        ::setenv("FONTCONFIG_FILE", HALVIK_FONTS_CONF, 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline QImage Solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Pictures written under "<resources>/t<pid>/"; Name("X") is the skin name that finds them.
class SkinFiles {
public:
    SkinFiles() : m_folder(QStringLiteral("t%1/").arg(QCoreApplication::applicationPid())) {
        SkinApp();
        QDir().mkpath(GetResourcesDir(GetAppDir()) + m_folder);
    }
    ~SkinFiles() { QDir(GetResourcesDir(GetAppDir()) + m_folder).removeRecursively(); }
    SkinFiles(const SkinFiles&) = delete;
    SkinFiles& operator=(const SkinFiles&) = delete;

    QString Name(const QString& name) const { return m_folder + name; }
    // file: the name without ".png".
    void Write(const QString& file, const QImage& image) const {
        image.save(GetResourcesDir(GetAppDir()) + m_folder + file + QStringLiteral(".png"));
    }
    void WriteText(const QString& file, const QByteArray& text) const {
        QFile f(GetResourcesDir(GetAppDir()) + m_folder + file);
        if (f.open(QIODevice::WriteOnly)) f.write(text);
    }

private:
    QString m_folder;
};
