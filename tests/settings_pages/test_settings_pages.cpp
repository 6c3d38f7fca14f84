// The settings pages driven the way their controls drive them: the pen's
// pressure curve and mapping, the interface scale with its restart note and
// the side margins, the wheel's sensitivity, the board's reset, the
// language with its notice in the chosen language, the numpad and the
// history limit.
#include <gtest/gtest.h>

#include <string>

#include "brush/lm_main.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_settings.h"
#include "corvella/panels/p_local.h"
#include "tests/panels/panel_fixture.h"
#include "corvella/frame/win_extern.h"
#include "corvella/frame/win_init.h"
#include "utilities/mt_system.h"
#include "corvella/frame/win_window.h"

// Declared outside the unnamed namespace: inside it, these names would mean variables private to
// this file and would not link to the program's texts.
extern const char16_t *textComPleaseRestartCorvella;
extern const char16_t *textComOk;

namespace {

// The tests change the scale and language the program runs with and the ones it will save, so all
// four are kept and put back. The dictionary is set to null, so that none of the tests leaves its
// own behind.
class SettingsPages : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        saved_scale = win_scale_level;
        saved_scale_to_save = win_scale_level_to_save;
        saved_language = win_language;
        saved_language_to_save = win_language_to_save;
    }
    void TearDown() override {
        win_scale_level = saved_scale;
        win_scale_level_to_save = saved_scale_to_save;
        win_language = saved_language;
        win_language_to_save = saved_language_to_save;
        win_dictionary = nullptr;
        PanelTest::TearDown();
    }
    // Opens a panel, lets it settle and gives its page's record.
    template <typename T> T *Open(int32_t id, panel_t **out = nullptr) { return PanelTest::Open<T>(id, nullptr, out); }
    int32_t saved_scale = 0, saved_scale_to_save = 0, saved_language = 1, saved_language_to_save = 1;
};

// A missing row and a row without a value text both read as empty, so a test can compare without
// checking pointers first.
std::u16string ValueText(const i_row_t *row) { return row && row->value_text ? row->value_text->text : u""; }
std::u16string Text(const i_row_t *row) { return row && row->label ? row->label->text : u""; }

// The rows of a list that carry the check mark, by id.
std::vector<int32_t> Marked(i_list_t *list) {
    // The rows form a ring that starts and ends at the list's own links, so the walk stops when it
    // is back there; an empty ring gives no ids. Ids come in the order of the rows.
    std::vector<int32_t> ids;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        i_row_t *row = (i_row_t *)l;
        if (row->selected) {
            ids.push_back(row->id);
        }
    }
    return ids;
}

TEST(PenPressure, CurveTable) {
    // This test runs without the fixture, so it keeps the three globals itself and puts them back
    // at its end.
    float saved[3] = {lm_pressure_min, lm_pressure_max, lm_pressure_firm};
    // The input's place between the ends is limited to 0 to 1 and then raised to the firmness.
    // With ends at 0.05 and 0.8, 0.425 gives 0.375 / 0.75 = 0.5, and firmness 2 makes that 0.25.
    // At or below the lower end the output is 0, at or above the upper end 1.
    struct {
        float firmness, input, output;
    } rows[] = {
        {1, 0.425f, 0.5f}, {1, 0.9f, 1.0f}, {1, 0.04f, 0.0f}, {2, 0.425f, 0.25f}, {1, 0.05f, 0.0f}, {1, 0.8f, 1.0f},
    };
    lm_pressure_min = 0.05f;
    lm_pressure_max = 0.8f;
    for (const auto &row : rows) {
        lm_pressure_firm = row.firmness;
        EXPECT_NEAR(UI_PenPressureOutput(row.input), row.output, 1e-5f) << row.input << " firmness " << row.firmness;
    }
    // Swapped ends swap their outputs too.
    lm_pressure_min = 0.8f;
    lm_pressure_max = 0.05f;
    lm_pressure_firm = 1;
    // The same formula with a negative span: 0.9 gives 0.1 / -0.75, below 0 and so 0, while 0.04
    // gives -0.76 / -0.75, just over 1 and so 1.
    EXPECT_NEAR(UI_PenPressureOutput(0.9f), 0.0f, 1e-5f);
    EXPECT_NEAR(UI_PenPressureOutput(0.04f), 1.0f, 1e-5f);
    lm_pressure_min = saved[0], lm_pressure_max = saved[1], lm_pressure_firm = saved[2];
}

TEST_F(SettingsPages, PenPressureShowsTheLastPacketThroughTheCurve) {
    lm_pressure_min = 0.05f, lm_pressure_max = 0.8f, lm_pressure_firm = 1;
    pen_pressure_page_t *record = Open<pen_pressure_page_t>(PANEL_SETTINGS_PEN_PRESSURE);
    ASSERT_NE(record, nullptr);
    wg.last_pointer.pressure = 0.6f;  // (0.6 - 0.05) / 0.75
    // The rows take up the pointer's pressure when the page thinks, so the values can be read only
    // after this. The output of 0.7333 shows as 73%.
    Think();
    EXPECT_EQ(ValueText(record->input_row), u"60%");
    EXPECT_EQ(ValueText(record->output_row), u"73%");
}

TEST_F(SettingsPages, PenMappingMovesTheMarkAndTheAutomaticNote) {
    host_values.stylus_mapping = 0;
    host_values.mouse_mode = 1;
    pen_mapping_page_t *record = Open<pen_mapping_page_t>(PANEL_SETTINGS_PEN_MAPPING);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Marked(record->list), std::vector<int32_t>{0});
    EXPECT_EQ(ValueText(record->auto_row), u"(mouse mode)");
    // The mode changes here without any command to the page, so the note has to follow on the next
    // think.
    host_values.mouse_mode = 0;
    Think();
    EXPECT_EQ(ValueText(record->auto_row), u"(pen mode)");

    Send(record, MAPPING_CMD_CHOOSE, 2);  // "Force mouse mode"
    EXPECT_EQ(host_values.stylus_mapping, 2);
    EXPECT_EQ(Marked(record->list), std::vector<int32_t>{2});
    // The note tells what the automatic choice has come to, so it is empty once a mapping is
    // forced.
    EXPECT_EQ(ValueText(record->auto_row), u"");
    // Rows that are not choices have ids below 0, and choosing one must leave the setting alone.
    Send(record, MAPPING_CMD_CHOOSE, -1);  // a spacer
    EXPECT_EQ(host_values.stylus_mapping, 2);
}

TEST_F(SettingsPages, UserInterfaceShowsTheRestartNoteOnlyForAnotherScale) {
    win_scale_level = 0;
    win_scale_level_to_save = 0;
    panel_t *panel = nullptr;
    user_interface_page_t *record = Open<user_interface_page_t>(PANEL_SETTINGS_USER_INTERFACE, &panel);
    ASSERT_NE(record, nullptr);
    // If both heights were equal, the height checks below could not tell a shown note from a
    // hidden one.
    ASSERT_LT(record->short_height, record->full_height);
    EXPECT_EQ(panel->page_height, record->short_height);
    EXPECT_EQ(ValueText(record->scale_rows[0]), u"Current");
    // The note's row has its text from the start; it is the page's height that hides or shows it.
    EXPECT_EQ(Text(record->note_row), u"Please restart Corvella");

    Send(record, INTERFACE_CMD_SCALE, 3);
    // Only the level to be saved changes. The running level stays at 0, and the note shows while
    // the two differ.
    EXPECT_EQ(win_scale_level_to_save, 3);
    EXPECT_EQ(panel->page_height, record->full_height);
    EXPECT_EQ(Marked(record->list), std::vector<int32_t>{3});
    // The note is a row of the same list and sends its own id when clicked, which must not be
    // stored as a scale.
    Send(record, INTERFACE_CMD_SCALE, SETTINGS_NOTE_ID);  // the note itself
    EXPECT_EQ(win_scale_level_to_save, 3);
    Send(record, INTERFACE_CMD_SCALE, 0);
    EXPECT_EQ(panel->page_height, record->short_height);
    EXPECT_EQ(Marked(record->list), std::vector<int32_t>{0});
}

// Typed values are held to 1 to 50: 80 becomes 50, while 0 and -7 become 1. The buttons move by
// one and stop at the ends, so 49 goes to 50 and 50 stays there.
TEST_F(SettingsPages, SideMarginsStayWithinOneToFifty) {
    user_interface_page_t *record = Open<user_interface_page_t>(PANEL_SETTINGS_USER_INTERFACE);
    ASSERT_NE(record, nullptr);
    int32_t &margin = host_values.side_margins_size;
    struct {
        int32_t before, command;
        const char16_t *typed;
        int32_t after;
    } rows[] = {
        {14, INTERFACE_CMD_MARGIN_TYPED, u"80", 50},  {14, INTERFACE_CMD_MARGIN_TYPED, u"0", 1},
        {14, INTERFACE_CMD_MARGIN_TYPED, u"-7", 1},   {14, INTERFACE_CMD_MARGIN_TYPED, u"23", 23},
        {1, INTERFACE_CMD_MARGIN_LESS, nullptr, 1},   {2, INTERFACE_CMD_MARGIN_LESS, nullptr, 1},
        {50, INTERFACE_CMD_MARGIN_MORE, nullptr, 50}, {49, INTERFACE_CMD_MARGIN_MORE, nullptr, 50},
    };
    for (const auto &row : rows) {
        // Every row sets its own starting value, so no case depends on the one before it.
        margin = row.before;
        Send(record, row.command, 0, row.typed);
        EXPECT_EQ(margin, row.after) << row.before << " " << row.command;
    }
}

TEST_F(SettingsPages, WheelSensitivityStaysWithinItsRangeAndTheFunctionMoves) {
    wheel_dial_page_t *record = Open<wheel_dial_page_t>(PANEL_SETTINGS_WHEEL_DIAL);
    ASSERT_NE(record, nullptr);
    // A reference, so that setting it below changes the host's value that the page works on.
    float &sensitivity = host_values.wheel_sensitvity;
    // The range is 0.1 to 10 in steps of 0.1. A comma is read as a decimal point, so "3,5" gives
    // 3.5. "nan" must end at the lower bound: comparisons with it are false, so it can slip
    // through a plain range check.
    struct {
        float before;
        int32_t command;
        const char16_t *typed;
        float after;
    } rows[] = {
        {1, WHEEL_CMD_SENSITIVITY_TYPED, u"0", 0.1f},      {1, WHEEL_CMD_SENSITIVITY_TYPED, u"3,5", 3.5f},
        {1, WHEEL_CMD_SENSITIVITY_TYPED, u"99", 10},       {1, WHEEL_CMD_SENSITIVITY_TYPED, u"nan", 0.1f},
        {0.1f, WHEEL_CMD_SENSITIVITY_LESS, nullptr, 0.1f}, {0.2f, WHEEL_CMD_SENSITIVITY_LESS, nullptr, 0.1f},
        {10, WHEEL_CMD_SENSITIVITY_MORE, nullptr, 10},     {9.9f, WHEEL_CMD_SENSITIVITY_MORE, nullptr, 10},
        {1, WHEEL_CMD_SENSITIVITY_MORE, nullptr, 1.1f},
    };
    for (const auto &row : rows) {
        sensitivity = row.before;
        Send(record, row.command, 0, row.typed);
        // Compared with a tolerance, as a tenth has no exact binary form and steps of it leave a
        // small error.
        EXPECT_NEAR(sensitivity, row.after, 1e-5f) << row.before << " " << row.command;
    }
    Send(record, WHEEL_CMD_FUNCTION, 3);
    EXPECT_EQ(host_values.wheel_mode, 3);
    EXPECT_EQ(Marked(record->list), std::vector<int32_t>{3});
}

TEST_F(SettingsPages, WindowOpacityFollowsTheSliderOnTheNextThink) {
    window_opacity_page_t *record = Open<window_opacity_page_t>(PANEL_SETTINGS_WINDOW_OPACITY);
    ASSERT_NE(record, nullptr);
    // Stands in for the slider, which leaves a value and a changed mark in the record. The window
    // is set only on the next think, which also clears the mark so that the value is applied once.
    record->opacity = 0.5f;
    record->changed = 1;
    Think();
    EXPECT_FLOAT_EQ(win_window.opacity, 0.5f);
    EXPECT_EQ(record->changed, 0);
    // The opacity belongs to the window and not to the page, so it is made full again for the
    // tests that follow.
    Win_SetWindowOpacity(1.0f);
}

TEST_F(SettingsPages, BoardResetIsOfferedOnlyAwayFromTheDefaults) {
    panel_t *panel = UI_OpenPanel(PANEL_CANVAS);
    ASSERT_NE(panel, nullptr);
    Settle();
    UI_PageGoTo(UI_CurrentPage(panel), PAGE_FORWARD, "/canvas/options/appearance/");
    Settle();
    // Fetched only after the move to the appearance page has settled; before that the current page
    // would give another page's record.
    canvas_appearance_page_t *record = (canvas_appearance_page_t *)WG_GetData(UI_CurrentPage(panel)->widget);
    ASSERT_NE(record, nullptr);
    Think();
    EXPECT_FALSE(record->reset_row->enabled);
    host_values.canvas_board_color[0] = 30;
    Think();
    EXPECT_TRUE(record->reset_row->enabled);
    // The colour is back at its default and only the shadow differs, which shows that either one
    // alone is enough to offer the reset.
    host_values.canvas_board_color[0] = 0;
    host_values.canvas_shadow = 0;
    Think();
    EXPECT_TRUE(record->reset_row->enabled);
    // Now a colour channel and the shadow are both off, so the reset has to restore more than one
    // value. The default board is 0, 0, 0.6 with the shadow on.
    host_values.canvas_board_color[1] = 0.5f;
    Send(record, APPEARANCE_CMD_RESET);
    EXPECT_EQ(host_values.canvas_board_color[0], 0.0f);
    EXPECT_EQ(host_values.canvas_board_color[1], 0.0f);
    EXPECT_EQ(host_values.canvas_board_color[2], 0.6f);
    EXPECT_EQ(host_values.canvas_shadow, 1);
    Think();
    EXPECT_FALSE(record->reset_row->enabled);
}

const char16_t *german_note = u"Bitte Corvella neu starten";
const char16_t *japanese_note = u"Corvella\u3092\u518d\u8d77\u52d5\u3057\u3066\u304f\u3060\u3055\u3044";
// At file scope because win_dictionary points at it until TearDown clears that pointer. The
// entries a test doesn't fill stay zero, so they belong to none of the languages.
dictionary_t note_dictionary[2];

// Holds German and Japanese but no French, to cover a chosen language for which the table has no
// notice. The notice then stays in the running language, while the row still takes the French
// font.
TEST_F(SettingsPages, LanguageNoticeSpeaksTheChosenLanguage) {
    note_dictionary[0].text = &textComPleaseRestartCorvella;
    note_dictionary[0].entries[0] = {LANGUAGE_GERMAN, german_note};
    note_dictionary[0].entries[1] = {LANGUAGE_JAPANESE, japanese_note};
    note_dictionary[1].text = nullptr;
    win_dictionary = note_dictionary;
    win_language = LANGUAGE_ENGLISH;
    win_language_to_save = LANGUAGE_ENGLISH;
    panel_t *panel = nullptr;
    language_page_t *record = Open<language_page_t>(PANEL_SETTINGS_LANGUAGE, &panel);
    ASSERT_NE(record, nullptr);
    ASSERT_LT(record->height_without_notice, record->height_with_notice);
    EXPECT_EQ(Text(record->notice_row), u"");
    EXPECT_EQ(panel->page_height, record->height_without_notice);
    EXPECT_EQ(Marked(record->list), std::vector<int32_t>{LANGUAGE_ENGLISH});

    struct {
        int32_t language;
        const char16_t *note;
        uint32_t font;
    } rows[] = {
        {LANGUAGE_GERMAN, german_note, 0x8000000},
        {LANGUAGE_JAPANESE, japanese_note, TF_JAPANESE},
        {LANGUAGE_FRENCH, u"Please restart Corvella", TF_SCRIPT},  // no French text: this run's
    };
    for (const auto &row : rows) {
        // One choice follows another without closing the page, so text, font, height and mark must
        // all be replaced each time.
        Send(record, LANGUAGE_CMD_CHOOSE, row.language);
        EXPECT_EQ(win_language_to_save, row.language);
        EXPECT_EQ(Text(record->notice_row), std::u16string(row.note));
        EXPECT_EQ(record->notice_row->label_flags & 0x7E000000u, row.font) << row.language;
        EXPECT_EQ(panel->page_height, record->height_with_notice);
        EXPECT_EQ(Marked(record->list), std::vector<int32_t>{row.language});
    }
    // The last valid choice stays, as 0 is none of the languages.
    Send(record, LANGUAGE_CMD_CHOOSE, 0);  // not a language
    EXPECT_EQ(win_language_to_save, LANGUAGE_FRENCH);

    // Closed without a restart, the choice stays and is marked again.
    Send(record, LANGUAGE_CMD_OK);
    Settle();
    // The panel was closed, so the old record must not be used again; the page and its record are
    // new.
    record = Open<language_page_t>(PANEL_SETTINGS_LANGUAGE, &panel);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Marked(record->list), std::vector<int32_t>{LANGUAGE_FRENCH});
    // Only the language to be saved had changed. English is still the one running, so choosing it
    // takes the notice away and the page shrinks.
    Send(record, LANGUAGE_CMD_CHOOSE, LANGUAGE_ENGLISH);
    EXPECT_EQ(Text(record->notice_row), u"");
    EXPECT_EQ(panel->page_height, record->height_without_notice);
}

TEST_F(SettingsPages, TheLanguagePagesButtonReadsOKInEveryLanguage) {
    const char16_t *kept = textComOk;
    // Swapped only while the page is built: a button that took its label from this text would show
    // the Chinese.
    textComOk = u"\u786e\u5b9a";  // the Chinese interface's OK
    panel_t *panel = nullptr;
    language_page_t *record = Open<language_page_t>(PANEL_SETTINGS_LANGUAGE, &panel);
    // Put back before the first ASSERT, because a failing ASSERT leaves the test at once and would
    // keep the changed text for the others.
    textComOk = kept;
    ASSERT_NE(record, nullptr);
    ASSERT_NE(panel->button1, nullptr);
    EXPECT_EQ(std::u16string(panel->button1->label), u"OK");
    Send(record, LANGUAGE_CMD_OK);
    Settle();
}

TEST(HistoryLimit, TypedAndAppliedLimitsStayWithinTwoToAThousand) {
    // Leading spaces are skipped and reading stops at the first character that is no digit, so "
    // 42x" gives 42. No number and a null text both give the lower bound 2. The long row of nines
    // is too big for 32 bits and must end at 1000, not wrap round.
    struct {
        const char16_t *typed;
        int32_t limit;
    } typed[] = {{u"0", 2}, {u"1", 2}, {u"2", 2}, {u"3", 3}, {u"500", 500}, {u"1000", 1000}, {u"1500", 1000},
                 {u"-4", 2}, {u"abc", 2}, {u"99999999999999", 1000}, {u" 42x", 42}, {nullptr, 2}};
    for (const auto &row : typed) {
        EXPECT_EQ(UI_HistoryLimitOfText(row.typed), row.limit) << (row.typed ? "text" : "null");
    }
    // The limit is held to the same range when it is applied, since a value that was never typed,
    // such as the 0 of an engine without a cap, can get this far.
    struct {
        int32_t limit, applied;
    } applied[] = {{0, 2}, {-1, 2}, {1, 2}, {2, 2}, {30, 30}, {1000, 1000}, {5000, 1000}};
    for (const auto &row : applied) {
        EXPECT_EQ(UI_HistoryLimitToApply(row.limit), row.applied) << row.limit;
    }
}

TEST_F(SettingsPages, HistoryLimitStepsAppliesAndCancels) {
    OpenDocument("*", true);
    SV_SetSnapshotCap(0);  // an engine without a cap: Apply still stores one in range
    panel_t *panel = nullptr;
    // Describes the data of the page's widget as this test reads it: a page pointer first and the
    // record after it. Open gives a pointer to the whole, and the commands are sent with that
    // pointer.
    struct history_limit_state_t {
        page_t *page;
        history_limit_t record;
    } *state = Open<history_limit_state_t>(PANEL_HISTORY_LIMIT, &panel);
    ASSERT_NE(state, nullptr);
    history_limit_t *record = &state->record;
    EXPECT_EQ(record->limit, 0);
    EXPECT_EQ(panel->page_height, record->height_closed);
    // From 0, one step down lands on the lower bound 2 and not on -1. The change also opens the
    // page to its taller form, which Cancel undoes together with the value.
    Send(state, LIMIT_CMD_MINUS);
    EXPECT_EQ(record->limit, 2);
    EXPECT_EQ(panel->page_height, record->height_open);
    Send(state, LIMIT_CMD_CANCEL);
    EXPECT_EQ(record->limit, 0);
    EXPECT_EQ(panel->page_height, record->height_closed);
    // Written straight into the record to reach the upper end without a thousand steps.
    record->limit = 1000;
    Send(state, LIMIT_CMD_PLUS);
    EXPECT_EQ(record->limit, 1000);
    Send(state, LIMIT_CMD_TYPED, 0, u"1");
    EXPECT_EQ(record->limit, 2);
    // Puts the record back to "no cap", so that Apply itself has to raise the value to 2 before it
    // stores it in the engine and in the host's settings.
    record->limit = 0;
    Send(state, LIMIT_CMD_APPLY);
    EXPECT_EQ(SV_GetSnapshotCap(), 2);
    EXPECT_EQ(host_values.last_snapshot_limit, 2);
    EXPECT_EQ(panel->state, PANEL_STATE_CLOSING);
}

// A widget that takes the keyboard focus and notes the keys and characters
// it is sent.
std::vector<std::pair<int32_t, int32_t>> keys_seen;
std::u16string chars_seen;

// Notes what it is sent and then passes every message on, so the widget otherwise behaves like a
// plain one. A key is kept as its pair a and b, a character only as a.
int32_t FocusProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == MSG_KEY) {
        keys_seen.push_back({a, b});
    } else if (message == MSG_CHAR) {
        chars_seen.push_back((char16_t)a);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

TEST_F(SettingsPages, NumpadTypesIntoTheFocusAndShowsHexRowsForHexFields) {
    widget_t *field = WG_Create(window, WG_HERE);
    field->handler = FocusProc;
    field->keyboard_kind = 2;
    // The numpad sends its keys to whichever widget has the focus, so the field must have it
    // before the panel opens.
    WG_SetFocus(field, 0);
    ASSERT_EQ(WG_GetFocus(), field);
    // The notes are kept at file level, so whatever an earlier message left in them is cleared
    // first.
    keys_seen.clear();
    chars_seen.clear();
    ui_numpad_hex_pinned = 0;

    panel_t *panel = nullptr;
    struct numpad_state_t {
        page_t *page;
        numpad_page_t record;
    } *state = Open<numpad_state_t>(PANEL_NUMPAD, &panel);
    ASSERT_NE(state, nullptr);
    numpad_page_t *record = &state->record;
    EXPECT_EQ(record->hex_reveal, 0.0f);
    // Kept to compare with the height once the hex rows are shown and again when they are gone.
    int32_t closed = panel->page_height;

    // The keys are the page's first children, in the order of their grid
    // from the top: D E F A B C 7 8 9 ...
    widget_t *seven = record->widget->children[6];
    WG_Send(seven, MSG_POINTER_DOWN, 0, 0, nullptr);
    WG_Send(seven, MSG_POINTER_UP, 0, 0, nullptr);
    // The same key twice, first with 0 for the press and then with 2 for the release. The
    // character is sent once for the pair.
    std::vector<std::pair<int32_t, int32_t>> seven_keys = {{99, 0}, {99, 2}};
    EXPECT_EQ(keys_seen, seven_keys);
    EXPECT_EQ(chars_seen, u"7");

    keys_seen.clear();
    widget_t *enter = record->widget->children[21];
    WG_Send(enter, MSG_POINTER_DOWN, 0, 0, nullptr);
    EXPECT_TRUE(keys_seen.empty());  // Enter presses and releases together on the way up
    WG_Send(enter, MSG_POINTER_UP, 0, 0, nullptr);
    std::vector<std::pair<int32_t, int32_t>> enter_keys = {{81, 0}, {81, 2}};
    EXPECT_EQ(keys_seen, enter_keys);

    field->keyboard_kind = 3;  // hex input
    // The rows slide in over several thinks, so one would not be enough; forty of 16 each are. The
    // exact 1.0 shows that the slide stops at its end and does not run past it.
    for (int i = 0; i < 40; i++) {
        Think(16);
    }
    EXPECT_EQ(record->hex_reveal, 1.0f);
    EXPECT_GT(panel->page_height, closed);
    // The field no longer asks for hex, so only the pin can hold the rows open through the next
    // forty thinks.
    field->keyboard_kind = 2;
    ui_numpad_hex_pinned = 1;
    for (int i = 0; i < 40; i++) {
        Think(16);
    }
    EXPECT_EQ(record->hex_reveal, 1.0f);  // pinned
    ui_numpad_hex_pinned = 0;
    for (int i = 0; i < 40; i++) {
        Think(16);
    }
    EXPECT_EQ(record->hex_reveal, 0.0f);
    // Closing has to give back exactly the height the page opened with, with nothing left over
    // from the slide.
    EXPECT_EQ(panel->page_height, closed);
}

}  // namespace
