// The localizer's translators, the built translation files and the player's texts in Russian.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>

#include "localizer_fixture.h"
#include "settings/playeroptions.h"
#include "temp_folder.h"

#if defined(HALVIK_SANITIZED)
// fontconfig keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif

namespace fs = std::filesystem;

namespace {

using namespace localizertest;

TEST_F(Localizer, IsOneInstanceOfItsOwnClass) {
    EXPECT_EQ(&QLocalizer::instance(), &QLocalizer::instance());
    // Without Q_OBJECT in the class, staticMetaObject would be the one inherited from QObject, and
    // the name would read "QObject".
    EXPECT_STREQ(QLocalizer::staticMetaObject.className(), "QLocalizer");
    EXPECT_EQ(QLocalizer::staticMetaObject.superClass(), &QObject::staticMetaObject);
    EXPECT_EQ(QLocalizer::instance().parent(), nullptr);
}

// The fixture's TearDown sets the resolver to null, so this state also occurs between tests.
// Loading must then leave the translator empty and the source texts in place.
TEST_F(Localizer, WithoutAResolverNothingIsInstalled) {
    QTranslator translator;
    QLocalizer::instance().LoadTranslator(translator, "Player.qm");
    EXPECT_TRUE(translator.isEmpty());
    EXPECT_EQ(Tr("QLocalizer", "Print"), "Print");
}

TEST_F(Localizer, AnEmptyFolderLoadsNothing) {
    auto resolver = std::make_shared<FixedResolver>(QString());
    QLocalizer::instance().SetResolver(resolver);
    QTranslator translator;
    QLocalizer::instance().LoadTranslator(translator, "Player.qm");
    // Shows that the resolver was consulted and that its empty answer, not a skipped call, is why
    // nothing was loaded.
    EXPECT_EQ(resolver->asked, QStringList{"Player.qm"});
    EXPECT_TRUE(translator.isEmpty());
    EXPECT_EQ(Tr("QLocalizer", "Print"), "Print");
}

TEST_F(Localizer, AMissingOrBrokenFileLeavesTheSourceTexts) {
    TempFolder folder("lang");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the load.
    std::ofstream(folder / "Player.qm", std::ios::binary) << "not a translation file";
    UseFolder(folder.Path());
    QTranslator broken;
    QLocalizer::instance().LoadTranslator(broken, "Player.qm");
    QTranslator missing;
    // No Qt.qm was written to the folder, so this is the missing case, beside the unreadable one
    // above.
    QLocalizer::instance().LoadTranslator(missing, "Qt.qm");
    EXPECT_TRUE(broken.isEmpty());
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_EQ(Tr("QLocalizer", "Invalid password!"), "Invalid password!");
}

TEST_F(Localizer, LoadsTheFileFromTheResolversFolderAndInstallsIt) {
    UseFolder(RussianFolder());
    QTranslator translator;
    QLocalizer::instance().LoadTranslator(translator, "Player.qm");
    EXPECT_FALSE(translator.isEmpty());
    EXPECT_EQ(Tr("QLocalizer", "Print"), QString::fromUtf8("Печать"));
    // The text falls back to English at once, which shows that the Russian came from this
    // installed translator and not from another source.
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(Tr("QLocalizer", "Print"), "Print");
}

TEST_F(Localizer, ApplicationTranslatorsAskForQtThenPlayer) {
    auto resolver = std::make_shared<FixedResolver>(QString::fromStdString(RussianFolder().string()));
    QLocalizer::instance().SetResolver(resolver);
    QLocalizer::instance().LoadApplicationTranslators();
    // The order is part of the contract: Qt searches the translator installed last first, so
    // loading Player.qm second lets it override Qt.qm.
    EXPECT_EQ(resolver->asked, (QStringList{"Qt.qm", "Player.qm"}));
    // Qt's own texts and the player's, both in Russian.
    EXPECT_EQ(Tr("QPlatformTheme", "Cancel"), QString::fromUtf8("Отмена"));
    EXPECT_EQ(Tr("QLocalizer", "Enter password:"), QString::fromUtf8("Введите пароль:"));
    // The text is looked up at each call, so the same function gives English again once the
    // translators are destroyed below.
    EXPECT_EQ(QLocalizer::InvalidPasswordText(), QString::fromUtf8("Неверный пароль!"));
    // The teardown row takes them out of the application again.
    QLocalizer::instance().DestroyTranslators();
    EXPECT_FALSE(QLocalizer::instance().HasTranslators());
    EXPECT_EQ(Tr("QPlatformTheme", "Cancel"), "Cancel");
    EXPECT_EQ(QLocalizer::InvalidPasswordText(), "Invalid password!");
}

TEST_F(Localizer, ThePlayersTranslationWinsOverQtsForTheSameText) {
    TempFolder folder("lang");
    // This file holds a "Print" of its own under the player's context, so the result tells which
    // of the two files answered.
    fs::copy_file(HALVIK_QT_SIDE_QM, folder / "Qt.qm");
    UseFolder(folder.Path());
    QLocalizer::instance().LoadApplicationTranslators();
    // Qt's file alone says "Печать (Qt)"; the player's, loaded after it, is asked first.
    EXPECT_EQ(Tr("QLocalizer", "Only in Qt's file"), QString::fromUtf8("Только в файле Qt"));
    EXPECT_EQ(Tr("QLocalizer", "Print"), QString::fromUtf8("Печать (Qt)"));
    // The first load's translators are removed before the second load, so the Russian "Print"
    // below can come only from the newly copied Player.qm or the reloaded Qt.qm.
    QLocalizer::instance().DestroyTranslators();
    fs::copy_file(RussianFolder() / "Player.qm", folder / "Player.qm");
    QLocalizer::instance().LoadApplicationTranslators();
    EXPECT_EQ(Tr("QLocalizer", "Print"), QString::fromUtf8("Печать"));
    // A text that the player's file lacks still falls through to Qt's file.
    EXPECT_EQ(Tr("QLocalizer", "Only in Qt's file"), QString::fromUtf8("Только в файле Qt"));
}

// The missing Qt.qm, asked for first, must not keep Player.qm from loading.
TEST_F(Localizer, WithOnlyThePlayersFileQtKeepsItsSourceTexts) {
    TempFolder folder("lang");
    fs::copy_file(RussianFolder() / "Player.qm", folder / "Player.qm");
    UseFolder(folder.Path());
    QLocalizer::instance().LoadApplicationTranslators();
    EXPECT_EQ(Tr("QLocalizer", "No video"), QString::fromUtf8("Нет видео"));
    EXPECT_EQ(Tr("QPlatformTheme", "Cancel"), "Cancel");
    // A standard button takes its label from Qt's own texts, so it shows what a user would see,
    // not just what a direct lookup returns.
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), "Cancel");
}

TEST_F(Localizer, AppTitleSettingHoldsInEveryLanguage) {
    // A title in the settings goes before the translated name; once it is cleared below, the name
    // comes from the translations again.
    QApplicationSettings::instance().AppTitle = "X";
    EXPECT_EQ(QLocalizer::GetAppTitle(), "X");
    UseFolder(RussianFolder());
    QLocalizer::instance().LoadApplicationTranslators();
    EXPECT_EQ(QLocalizer::GetAppTitle(), "X");
    QApplicationSettings::instance().AppTitle.clear();
    // The product name is the same word in Russian: it also names the per-user folder, which must
    // not move when the language changes.
    EXPECT_EQ(QLocalizer::GetAppTitle(), "Lumenview");
}

TEST_F(Localizer, TheProgramsResolverFindsTheBuiltFolderForTheUsersLanguage) {
    // The test programs sit beside the player in the build tree, with its product file.
    ASSERT_TRUE(fs::is_regular_file(BinFolder() / "product.json"));
    ::setenv("LANGUAGE", "ru", 1);
    // One resolver object serves both languages: it reads the environment at each GetPath call and
    // does not keep the first answer.
    const QLocalizerPathResolver resolver;
    EXPECT_EQ(fs::path(resolver.GetPath("Player.qm").toStdString()), RussianFolder());
    ::setenv("LANGUAGE", "fr", 1);
    // No folder is built for French, so the answer is the language folder itself, without a
    // subfolder.
    EXPECT_EQ(fs::path(resolver.GetPath("Player.qm").toStdString()), BinFolder() / "Languages64");
}

// Context and source together form the lookup key, so a source must be spelled here exactly as in
// the code that shows it. The Russian is UTF-8.
struct Text {
    const char* context;
    const char* source;
    const char* russian;
};

// The texts of the player's windows, messages and panels, as a Russian user reads them.
const Text kRussianTexts[] = {
    {"QLocalizer", "Lumenview", "Lumenview"},
    {"QLocalizer", "Print", "Печать"},
    {"QLocalizer", "Enter password:", "Введите пароль:"},
    {"QLocalizer", "Invalid password!", "Неверный пароль!"},
    {"QLocalizer", "New export task", "Новое задание экспорта"},
    {"QLocalizer", "Cancelled by user", "Отменено пользователем"},
    {"QLocalizer", "No space", "Нет места"},
    {"QLocalizer", "No destination", "Не задано место назначения"},
    {"QLocalizer", "Copy error", "Ошибка копирования"},
    {"QLocalizer", "Destination folder is the same as the source folder", "Папка назначения совпадает с папкой источника"},
    {"QLocalizer", "No video", "Нет видео"},
    {"QLocalizer", "Error create exported file", "Ошибка создания экспортируемого файла"},
    {"QLocalizer", "Open output file error", "Ошибка открытия выходного файла"},
    {"QLocalizer", "Write header file error", "Ошибка записи заголовка файла"},
    {"QLocalizer", "Write frame error", "Ошибка записи кадра"},
    {"QLocalizer", "Duration", "Длительность"},
    {"QMainWnd", "No Direct3D device.", "Нет устройства Direct3D."},
    {"QAbstractConfigurationPanel", "Apply", "Применить"},
    {"QAbstractConfigurationPanel", "Cancel", "Отмена"},
    {"QExportControlPanel", "All tasks", "Все задания"},
    {"QExportControlPanel", "Current task", "Текущее задание"},
    {"QSettingsPanel", "Export Folder:", "Папка экспорта:"},
    {"QNavigationPanel", "Refresh", "Обновить"},
};

// Reads the built file directly, without the localizer or a resolver, so a failure here points at
// the file and not at the loading. Nothing is installed in the application.
TEST(TranslationFiles, ThePlayersFileHoldsTheRussianTexts) {
    QTranslator translator;
    // Stops the test at once if the file cannot be loaded; otherwise every row below would fail
    // for that one reason.
    ASSERT_TRUE(translator.load((RussianFolder() / "Player.qm").string().c_str()));
    for (const Text& text : kRussianTexts) {
        // Names the row in a failure message, since the loop checks the whole table from one line.
        SCOPED_TRACE(std::string(text.context) + " / " + text.source);
        EXPECT_EQ(translator.translate(text.context, text.source), QString::fromUtf8(text.russian));
    }
    // A text of another context is not taken for it.
    EXPECT_TRUE(translator.translate("QSettingsPanel", "Print").isEmpty());
}

TEST(TranslationFiles, QtsFileHoldsQtsOwnRussianTexts) {
    QTranslator translator;
    ASSERT_TRUE(translator.load((RussianFolder() / "Qt.qm").string().c_str()));
    EXPECT_EQ(translator.translate("QPlatformTheme", "Cancel"), QString::fromUtf8("Отмена"));
    // The ampersand marks the keyboard shortcut and has to survive translation, in front of a
    // Russian letter.
    EXPECT_EQ(translator.translate("QPlatformTheme", "&Yes"), QString::fromUtf8("&Да"));
    EXPECT_EQ(translator.translate("QFileDialog", "Open"), QString::fromUtf8("Открыть"));
    // The two files do not overlap here, so a Russian "Print" in the application comes from the
    // player's file.
    EXPECT_TRUE(translator.translate("QLocalizer", "Print").isEmpty());
}

// The help is a byte string in the local encoding, compared here with UTF-8 literals. It matches
// because the fixture set a UTF-8 locale before the application was built.
TEST_F(RussianUser, TheHelpSpeaksRussianAndKeepsItsExamples) {
    const std::string help = OptionsDescription();
    EXPECT_NE(help.find("Допустимые параметры"), std::string::npos) << help;
    EXPECT_NE(help.find("показывать титры (\"1\" / \"0\")"), std::string::npos) << help;
    // Option names are what the user types, so they stay the same in each language.
    EXPECT_NE(help.find("--extract"), std::string::npos) << help;
}

// C.UTF-8 names an encoding but no language, so the real resolver finds no Russian folder to offer
// and the help stays in English.
TEST_F(Localizer, WithoutALanguageTheHelpKeepsItsSourceTexts) {
    ::setenv("LANG", "C.UTF-8", 1);
    QLocalizer::instance().SetResolver(std::make_shared<QLocalizerPathResolver>());
    QLocalizer::instance().LoadApplicationTranslators();
    const std::string help = OptionsDescription();
    EXPECT_NE(help.find("Allowed options"), std::string::npos) << help;
    EXPECT_NE(help.find("this help message"), std::string::npos) << help;
    EXPECT_NE(help.find("show titles (\"1\" / \"0\")"), std::string::npos) << help;
}

}  // namespace
