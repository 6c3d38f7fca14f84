// Stand-ins of the application core, the shell, the menus, the pages'
// dictionary and the frame loop for the platform tests. Each goes when its
// module lands.
#include <string.h>

#include "tests/platform/fake_neighbours.h"

std::vector<int32_t> fake_actions;
std::vector<std::u16string> fake_notices;
int32_t fake_panel_invalidations;
int32_t fake_menu_closes;
int32_t fake_paints;

const char16_t *fake_text_hello = u"Hello";
const char16_t *fake_text_cancel = u"Cancel";

win_quit_t win_quit;

const dictionary_t dictionary_list[] = {
    {&fake_text_hello, {{2, u"Bonjour"}, {3, u"Hallo"}, {9, nullptr}, {11, nullptr}, {0, nullptr}}},
    // A second row for the same variable: only consulted when the first
    // has no entry for the language.
    {&fake_text_hello, {{11, u"Konnichiwa"}, {2, u"Salut"}, {0, nullptr}, {0, nullptr}, {0, nullptr}}},
    {&fake_text_cancel, {{3, u"Abbrechen"}, {0, nullptr}, {0, nullptr}, {0, nullptr}, {0, nullptr}}},
    {nullptr, {}},
};

void Fake_Reset(void) {
    fake_actions.clear();
    fake_notices.clear();
    fake_panel_invalidations = fake_menu_closes = fake_paints = 0;
    win_frame_count = 0;
    memset(&win_quit, 0, sizeof(win_quit));
}

void Com_RunAction(int32_t id) { fake_actions.push_back(id); }

void Com_InvalidatePanels(void) { fake_panel_invalidations++; }

void UI_ShowNotice(const char16_t *title, const char16_t *, int32_t, int32_t) { fake_notices.push_back(title); }

void I_CloseMenus(void) { fake_menu_closes++; }

void Win_Paint(int32_t) { fake_paints++; }
