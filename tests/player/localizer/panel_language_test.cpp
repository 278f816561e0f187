// The panels' texts in the user's language, offscreen.

#include <QDialogButtonBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include "gui/exportcontrolpanel.h"
#include "localizer_fixture.h"

#if defined(HALVIK_SANITIZED)
// fontconfig keeps its caches to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif

namespace {

using namespace localizertest;

TEST_F(RussianUser, ThePanelsButtonsSpeakRussian) {
    QExportControlPanel panel;
    panel.resize(300, 120);
    panel.show();
    EXPECT_EQ(panel.AllTasks()->text(), QString::fromUtf8("Все задания"));
    EXPECT_EQ(panel.CurrentTask()->text(), QString::fromUtf8("Текущее задание"));
    // Qt's own buttons as well.
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("Отмена"));
}

TEST_F(Localizer, WithoutALanguageThePanelKeepsItsSourceTexts) {
    ::setenv("LANG", "C.UTF-8", 1);
    QLocalizer::instance().SetResolver(std::make_shared<QLocalizerPathResolver>());
    QLocalizer::instance().LoadApplicationTranslators();
    QExportControlPanel panel;
    EXPECT_EQ(panel.AllTasks()->text(), "All tasks");
    EXPECT_EQ(panel.CurrentTask()->text(), "Current task");
}

}  // namespace
