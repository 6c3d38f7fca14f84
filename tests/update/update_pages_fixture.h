// The update panel's pages on the panel bench, with the loopback update
// service: the panel opened, its page's texts, its buttons pressed and a
// download followed to its end.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "corvella/app/com_update.h"
#include "corvella/panels/p_local.h"
#include "tests/panels/panel_fixture.h"
#include "tests/update/update_fixture.h"

namespace update_pages_test {

class UpdatePages : public PanelTest, public UpdateWorld {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        Begin();
        saved_open = ui_open_link;
        ui_open_link = [](const char *address) { opened = address; };
        opened.clear();
    }
    void TearDown() override {
        ui_open_link = saved_open;
        End();
        PanelTest::TearDown();
    }

    panel_t *OpenUpdate() {
        panel_t *panel = UI_OpenPanel(PANEL_UPDATE);
        Settle();
        return panel;
    }
    // Every text shown in the panel's current page.
    std::u16string Texts(panel_t *panel) {
        std::u16string all;
        Collect(UI_CurrentPage(panel)->widget, &all);
        return all;
    }
    static void Collect(widget_t *w, std::u16string *all) {
        if (w->handler == I_TextProc) {
            *all += ((i_text_t *)WG_GetData(w))->text;
            *all += u"|";
        }
        for (int32_t i = 0; i < w->child_count; i++) {
            Collect(w->children[i], all);
        }
    }
    static bool Has(const std::u16string &texts, const std::u16string &text) {
        return texts.find(text) != std::u16string::npos;
    }
    void Press(panel_t *panel, int32_t command) { WG_Send(UI_CurrentPage(panel)->widget, command, 0, 0, nullptr); }
    // Thinks until the download has ended and its page has followed.
    void FollowDownload() {
        WaitForDownload();
        Think(16, 2);
        Settle();
    }

    void (*saved_open)(const char *) = nullptr;
    inline static std::string opened;
};

}  // namespace update_pages_test
