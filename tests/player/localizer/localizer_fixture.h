/*
 * Prepares the process-wide state that translations depend on and puts it back after each test.
 * Localizer creates the application and resets the settings; a test then sets a resolver, loads
 * translators and reads texts through Tr. RussianUser does the loading in its own SetUp, and
 * inherits the TearDown that undoes it.
 */
#pragma once
// What the localizer's tests share: the offscreen application, the built language folder, a
// resolver that names a fixed folder, and fixtures that leave no translator behind.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <gtest/gtest.h>

#include "localizer/localizer.h"
#include "localizer/localizerpathresolver.h"
#include "offscreen_app.h"
#include "platform/files/folders.h"
#include "settings/applicationsettings.h"

namespace localizertest {

namespace fs = std::filesystem;

// The lambda runs once, on the first call. The environment must be set before the application is
// built, because Qt takes up the locale at that point.
inline QApplication& App() {
    static QApplication& app = []() -> QApplication& {
        // UTF-8 so the help texts keep their letters in the local 8-bit encoding.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::setenv("TZ", "UTC", 1);
        if (const char* source = std::getenv("HALVIK_SOURCE_DIR")) {
            const std::string fonts = std::string(source) + "/tests/support/fonts.conf";
            if (fs::exists(fonts)) ::setenv("FONTCONFIG_FILE", fonts.c_str(), 1);
        }
        return OffscreenWidgetApplication();
    }();
    return app;
}

inline fs::path BinFolder() {
    if (const char* bin = std::getenv("HALVIK_BIN_DIR")) return bin;
    return linuxhost::ProgramFolder();
}

inline fs::path RussianFolder() { return BinFolder() / "Languages64" / "ru"; }

class FixedResolver final : public IQLocalizerPathResolver {
public:
    explicit FixedResolver(QString folder) : m_folder(std::move(folder)) {}
    QString GetPath(const QString& fileName) const override {
        asked << fileName;
        return m_folder;
    }
    // Mutable because GetPath is const; it keeps the file names in the order they were asked for.
    mutable QStringList asked;

private:
    QString m_folder;
};

// Gives back the source text when no installed translator knows it.
inline QString Tr(const char* context, const char* text) { return QCoreApplication::translate(context, text); }

class Localizer : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        QApplicationSettings::instance().Reset();
    }
    void TearDown() override {
        QLocalizer::instance().DestroyTranslators();
        QLocalizer::instance().SetResolver(nullptr);
        QApplicationSettings::instance().Reset();
        // LC_ALL is left out: App sets it only once, so clearing it here would lose it for later
        // tests.
        for (const char* name : {"LANGUAGE", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
    }
    static void UseFolder(const fs::path& folder) {
        QLocalizer::instance().SetResolver(std::make_shared<FixedResolver>(QString::fromStdString(folder.string())));
    }
};

class RussianUser : public Localizer {
protected:
    void SetUp() override {
        Localizer::SetUp();
        ::setenv("LANGUAGE", "ru", 1);
        // This resolver reads LANGUAGE when it is asked for a path, so the variable must be set
        // before the load below.
        QLocalizer::instance().SetResolver(std::make_shared<QLocalizerPathResolver>());
        QLocalizer::instance().LoadApplicationTranslators();
    }
};

}  // namespace localizertest
