// Printing from an export card as a user meets it: a machine without a
// printer says so in the printer menu, and a print that fails says why in
// a message instead of ending without a word.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvella/shell/ui_export_bar.h"
#include "corvella/shell/ui_local.h"
#include "corvella/widgets/i_public.h"
#include "sys/sys_print.h"
#include "tests/common/test_env.h"
#include "tests/export/export_fixture.h"
#include "utilities/im_write.h"
#include "utilities/mt_path.h"
#include "utilities/stringz.h"
#include "corvella/settings/host.h"
#include "win/win_keys.h"

namespace {

// Drives the print commands of an export card against a fake spooler. The fixture swaps the
// sys_print call table for three fakes and puts the real one back afterwards. A test steers the
// fakes through printers and refusal, sends a command to the card, then reads the outcome from the
// menu entries, the message panel and the count in submitted. The last test needs no spooler: it
// presses Return on the export page and looks for the written file.
int printers;        // how many the fake spooler lists
const char *refusal;  // null: jobs are taken; else the spooler's reason
int submitted;

// Fills at most capacity entries and returns how many it filled. With printers at 0 it leaves out
// untouched and returns 0, which is how the tests stand for a machine without a printer.
int FakeList(sys_printer_t *out, int capacity) {
    int n = printers < capacity ? printers : capacity;
    for (int i = 0; i < n; i++) {
        snprintf(out[i].name, SYS_PRINTER_NAME, "Printer %d", i);
        out[i].is_default = i == 0;
    }
    return n;
}

// A4 in millimetres, whichever printer is asked about.
int FakePaper(const char *, double *width, double *height) {
    *width = 210;
    *height = 297;
    return 1;
}

int FakeSubmit(const char *, const char *, const char *, int, char *error, int error_size) {
    // Counted before the refusal is looked at, so a refused job counts as well.
    submitted++;
    // An empty reason is still a non-null pointer, so "" refuses the job with an empty error text;
    // only null accepts it.
    if (refusal) {
        snprintf(error, (size_t)error_size, "%s", refusal);
        return 0;
    }
    return 1;
}

class PrintFromCard : public ExportTest {
  protected:
    void SetUp() override {
        ExportTest::SetUp();
        ui.export_bar = UI_CreateExportBar(window);
        PlaceWidget(ui.export_bar, 0, 740, 1200, 52);
        saved = sys_print;
        sys_print = {FakeList, FakePaper, FakeSubmit};
        // These are globals that outlive a test, so each test starts from one printer that takes
        // jobs.
        printers = 1;
        refusal = nullptr;
        submitted = 0;
    }
    void TearDown() override {
        sys_print = saved;
        UI_ForgetExportBar();
        ExportTest::TearDown();
    }
    // Takes the head of the item list as the new card, so it relies on the item just added
    // standing first, also when the same file is added again.
    widget_t *Card(const std::string &name) {
        UI_AddExportBarItem(Wide(Path(name)).c_str(), 1);
        return ui_export_items.next->widget;
    }
    // The printer menu's entries as the user reads them: text, and whether
    // it can be chosen.
    std::vector<std::pair<std::u16string, bool>> PrinterMenu(widget_t *card) {
        WG_Send(card, EXPORT_BAR_CMD_PRINT_MENU, 0, 0, card);
        i_menu_t *menu = I_FindMenuOf(card);
        std::vector<std::pair<std::u16string, bool>> out;
        if (!menu) {
            ADD_FAILURE() << "no printer menu";
            return out;
        }
        // The list is a ring closed by the menu's own entries node. Walking it by prev gives the
        // order the tests expect: printers first, the turning entry after them.
        for (i_menu_entry_t *e = menu->entries.prev; e != &menu->entries; e = e->prev) {
            if (!e->row->separator) {
                out.emplace_back(e->row->label ? e->row->label->text : u"", e->row->enabled != 0);
            }
        }
        // The texts in out are copies, so they outlast the menu, and the next call opens a new
        // one.
        I_CloseMenus();
        return out;
    }
    // Every text of the message panel, or empty when none is open.
    std::u16string Message() {
        panel_t *panel = UI_FindPanel(PANEL_MESSAGE);
        std::u16string all;
        if (panel) {
            for (widget_t *w : WidgetsOf(panel->widget, I_TextProc)) {
                all += ((i_text_t *)WG_GetData(w))->text;
                all += u"|";
            }
        }
        return all;
    }
    sys_print_calls_t saved;
};

TEST_F(PrintFromCard, WithoutAPrinterTheMenuSaysSo) {
    im_rgba8_t pixel = {10, 20, 30, 255};
    ASSERT_TRUE(Im_WriteFile(Wide(Path("one.png")).c_str(), 1, 1, 100, 72, &pixel));
    widget_t *card = Card("one.png");
    // Set after the card exists: the same card must show one list now and another below, so the
    // printers have to be asked for at each opening.
    printers = 0;
    auto entries = PrinterMenu(card);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, u"No printer found");
    EXPECT_FALSE(entries[0].second) << "nothing to choose";
    EXPECT_NE(entries[1].first.find(u"90"), std::u16string::npos) << "the turning stays";

    printers = 2;
    entries = PrinterMenu(card);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, u"Printer 0");
    EXPECT_EQ(entries[1].first, u"Printer 1");
}

TEST_F(PrintFromCard, AFailedPrintSaysWhy) {
    im_rgba8_t pixel = {10, 20, 30, 255};
    ASSERT_TRUE(Im_WriteFile(Wide(Path("one.png")).c_str(), 1, 1, 100, 72, &pixel));
    // Starts with the first four bytes of a PNG signature, but no picture follows.
    TestEnv_WriteFile(Path("broken.png"), "\x89PNG not really");
    struct {
        const char *what;
        const char *file;
        int printers_at_click;
        const char *refusal;
        const char16_t *said;  // null: printed, no message
    } cases[] = {
        {"printed", "one.png", 1, nullptr, nullptr},
        {"the spooler refuses", "one.png", 1, "The printer or class does not exist.",
         u"The printer did not take the job: The printer or class does not exist. Check that it is on and ready, "
         u"then print again."},
        {"the spooler refuses without a reason", "one.png", 1, "",
         u"The printer did not take the job. Check that it is on and ready, then print again."},
        {"a file that does not read", "broken.png", 1, nullptr,
         u"The exported file could not be read. Export the picture again, then print the new file."},
        {"the printer went away", "one.png", 0, nullptr,
         u"The chosen printer is no longer there. Check that it is on and connected, then print again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        widget_t *card = Card(c.file);
        // Changed only once the card is there, so 0 means a printer that vanished between the
        // card's making and the click.
        printers = c.printers_at_click;
        refusal = c.refusal;
        submitted = 0;
        // No frame runs between this and the checks, so the print must succeed or fail within the
        // call.
        WG_Send(card, EXPORT_BAR_CMD_PRINT, 0, 0, nullptr);
        std::u16string message = Message();
        if (!c.said) {
            EXPECT_EQ(submitted, 1);
            EXPECT_EQ(message, u"");
        } else {
            EXPECT_NE(message.find(u"Couldn't print"), std::u16string::npos) << std::string(message.begin(), message.end());
            // The message's lines, each a text of its own, read as one.
            std::u16string joined;
            // Joining adds no space, so the one between two sentences must already be in the
            // panel's texts.
            for (char16_t ch : message) {
                joined += ch == u'|' ? std::u16string() : std::u16string(1, ch);
            }
            EXPECT_NE(joined.find(c.said), std::u16string::npos) << std::string(message.begin(), message.end());
        }
        // A message left open would be found by the next case.
        CloseAll();
    }
}

// The export page holds the keys from its opening: Return exports, as its
// Export button does, into the export folder.
TEST_F(ExportTest, ReturnOnTheExportPageExports) {
    OpenDocument("*", true);
    PaintSomething();
    char16_t folder[MT_PATH_SIZE];
    ASSERT_NE(MT_GetPathEx(PATH_EXPORT, nullptr, folder), nullptr);
    char narrow[1024];
    Str_WideToUtf8(narrow, folder, sizeof(narrow));
    host_values.export_location = 0;
    host_values.export_format = 0;
    export_page_t *page = OpenExportPage(0, 0, 80, 60);
    ASSERT_NE(page, nullptr);
    Settle();
    // Sent to whatever holds the focus rather than to the page, so the test also fails if opening
    // the page leaves the focus elsewhere.
    WG_Send(WG_GetFocus(), MSG_KEY, KEY_ENTER, 0, nullptr);
    // The file is written by a job, so it can be looked for only after this.
    ASSERT_TRUE(FinishExport());
    std::string file = std::string(narrow) + "/export-0001.png";
    EXPECT_EQ(access(file.c_str(), F_OK), 0) << file;
    ClosePanels();
}

}  // namespace
