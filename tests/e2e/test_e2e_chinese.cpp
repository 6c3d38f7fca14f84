// A run in Chinese at 200 %, as a person who chose Chinese starts it: the new
// document's layers carry Chinese names where the window's caption shows
// them (the selected layer), for the layer made with the document, the
// background and a layer added with its shortcut.
#include "tests/common/test_env.h"
#include "tests/e2e/e2e_find.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"

namespace {

// Waits until the caption names the selected layer so.
::testing::AssertionResult CaptionNamesLayer(const e2e_program_t &program, const std::string &name) {
    const std::string shown = "[" + name + "]";
    if (E2E_WaitFor([&] { return program.Title().find(shown) != std::string::npos; })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the caption \"" << program.Title() << "\" does not show " << shown;
}

TEST_F(EndToEnd, ANewDocumentInChineseNamesItsLayersInChinese) {
    MT_SetVariableString("language_after_restart", "9");
    MT_SetVariableString("dppx_after_restart", "2.0");

    e2e_program_t program;
    ASSERT_TRUE(program.Start("--force-new"));
    ASSERT_TRUE(program.WaitForWindow()) << E2E_Messages();
    // "未命名 - [图层 1] - 100%": the untitled document and its selected layer.
    EXPECT_TRUE(CaptionNamesLayer(program, "图层 1"));
    EXPECT_NE(program.Title().find("未命名"), std::string::npos) << program.Title();
    e2e_window_box_t box = program.Geometry();
    // The program takes keys once it has shown its document.
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(program); })) << program.Title();
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    // The layer panel (F7) lists them; kept to look at.
    E2E_Key("F7");
    EXPECT_TRUE(E2E_WaitFor([&] { return E2E_FindSelectedRow(E2E_Still(), 80).Found(); }));
    E2E_Keep(E2E_Still(), "chinese-200-layers");
    E2E_Key("F7");
    E2E_Still();

    // Ctrl+Tab selects the layer below: the background.
    E2E_Key("ctrl+Tab");
    EXPECT_TRUE(CaptionNamesLayer(program, "背景"));
    // Ctrl+Shift+N adds a layer above it, numbered after the first.
    E2E_Key("ctrl+shift+n");
    EXPECT_TRUE(CaptionNamesLayer(program, "图层 2"));
    EXPECT_EQ(program.Title().find("Layer"), std::string::npos) << program.Title();

    // The changed document closes through the save page's "Don't save".
    ASSERT_TRUE(E2E_CloseWithoutSaving(box));
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
