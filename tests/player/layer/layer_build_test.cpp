/*
 * Makes a controls layer through the renderer's factory and checks what stands in it afterwards.
 * Each test owns a LayerRig, whose constructor starts the application and creates the renderer, so
 * the panels are there by the time Layer() is called. The tests read the layer's own members,
 * first after that one build and then after a further BuildPanels call.
 */
#include <gtest/gtest.h>

#include "gui/cameraselectorpanel.h"
#include "gui/custombutton.h"
#include "gui/exportcontrolpanel.h"
#include "gui/exportpanel.h"
#include "gui/exporttasksettingspanel.h"
#include "gui/navigationpanel.h"
#include "gui/playcontrolpanel.h"
#include "gui/settingscontrolpanel.h"
#include "gui/settingspanel.h"
#include "gui/timeinputpanel.h"
#include "gui/timelinecontrol.h"
#include "gui/timeselector.h"
#include "layer_rig.h"

TEST(ControlsLayer, TheRendererBuildsTheLayerWithEveryWidget) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    EXPECT_TRUE(layer.built);
    EXPECT_NE(layer.m_pSelectedTimeLine, nullptr);
    EXPECT_NE(layer.m_pUnitedTimeLine, nullptr);
    // One control stored under both members would pass the two null checks, so the pointers are
    // compared as well.
    EXPECT_NE(layer.m_pSelectedTimeLine, layer.m_pUnitedTimeLine);
    EXPECT_NE(layer.m_pPlayControlPanel, nullptr);
    EXPECT_NE(layer.m_pSettingsControlPanel, nullptr);
    EXPECT_NE(layer.m_pExportControlPanel, nullptr);
    EXPECT_NE(layer.m_pTimeSelector, nullptr);
    EXPECT_NE(layer.m_pNavigationPanel, nullptr);
    EXPECT_NE(layer.m_pExportTaskSettingsPanel, nullptr);
    EXPECT_NE(layer.m_pSettingsPanel, nullptr);
    EXPECT_NE(layer.m_pCameraSelectorPanel, nullptr);
    EXPECT_NE(layer.m_pShotButton, nullptr);
    EXPECT_NE(layer.m_pPrintButton, nullptr);
    EXPECT_NE(layer.m_pExportPanel, nullptr);
    EXPECT_NE(layer.m_pFromTimeInput, nullptr);
    EXPECT_NE(layer.m_pToTimeInput, nullptr);
    EXPECT_NE(layer.m_pFromTimeInput, layer.m_pToTimeInput);
    // Every widget lives in the layer's scene.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             layer.m_pSelectedTimeLine, layer.m_pUnitedTimeLine, layer.m_pPlayControlPanel,
             layer.m_pSettingsControlPanel, layer.m_pExportControlPanel, layer.m_pTimeSelector,
             layer.m_pNavigationPanel, layer.m_pExportTaskSettingsPanel, layer.m_pSettingsPanel,
             layer.m_pCameraSelectorPanel, layer.m_pShotButton, layer.m_pPrintButton, layer.m_pExportPanel,
             layer.m_pFromTimeInput, layer.m_pToTimeInput}) {
        // ASSERT ends the test here, because the next line dereferences the proxy.
        ASSERT_NE(widget->graphicsProxyWidget(), nullptr);
        EXPECT_EQ(widget->graphicsProxyWidget()->scene(), &layer);
    }
    EXPECT_EQ(layer.m_grid.scene(), &layer);
}

TEST(ControlsLayer, BuildingASecondTimeChangesNothing) {
    LayerRig rig;
    QControlsGuiLayer& layer = rig.Layer();
    // Taken before the repeat: a second set of widgets would raise the item count, and replaced
    // widgets would change the saved pointers.
    const int items = layer.items().size();
    QExportPanel* exportPanel = layer.m_pExportPanel;
    QTimeLineControl* united = layer.m_pUnitedTimeLine;
    layer.BuildPanels();
    EXPECT_EQ(layer.items().size(), items);
    EXPECT_EQ(layer.m_pExportPanel, exportPanel);
    EXPECT_EQ(layer.m_pUnitedTimeLine, united);
    // Pages added again would make this four.
    EXPECT_EQ(layer.m_switcher.PageCount(), 2);
}
