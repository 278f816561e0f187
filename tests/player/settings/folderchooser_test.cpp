// The folder chooser: a chosen folder comes back canonical with a trailing '/', the root without
// one, a cancel as an empty text. The dialog is driven offscreen.
#include <filesystem>
#include <string>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include "settings/folderchooser.h"
#include "temp_folder.h"

// Qt's offscreen platform plugin leaves its screen objects behind when the application ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\n";
}

namespace {

// Answers the next modal file dialog: chooses `folder`, or cancels when it is empty.
void AnswerDialog(const QString& folder) {
    QTimer::singleShot(0, [folder] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return AnswerDialog(folder);
        if (folder.isEmpty()) return dialog->reject();
        dialog->setDirectory(folder);
        dialog->selectFile(folder);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

class FolderChooserTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "player_folderchooser_test";
        static char* argv[] = {name, nullptr};
        s_application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete s_application;
        s_application = nullptr;
    }
    static QApplication* s_application;
};
QApplication* FolderChooserTest::s_application = nullptr;

TEST_F(FolderChooserTest, ChosenFolderIsCanonicalWithATrailingSlash) {
    TempFolder folder;
    std::filesystem::create_directories(folder / "real/inner");
    std::filesystem::create_directory_symlink(folder / "real", folder / "link");
    AnswerDialog(QString::fromStdString(folder / "link/inner"));
    const std::string chosen = ToCanonicalFolderPath(nullptr, "Export folder", folder.Path());
    EXPECT_EQ(chosen, std::filesystem::canonical(folder / "real/inner").string() + "/");
}

TEST_F(FolderChooserTest, RootHasNoExtraSlashAndCancelGivesNothing) {
    AnswerDialog("/");
    EXPECT_EQ(ToCanonicalFolderPath(nullptr, "Export folder", "/"), "/");
    AnswerDialog(QString());
    EXPECT_EQ(ToCanonicalFolderPath(nullptr, "Export folder", "/"), "");
}

}  // namespace
