// The engine's console commands driven as the interface and the console
// drive them: whole command lines through Cmd_Execute, with the printed text
// captured.
#include <math.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "server/sv_database.h"
#include "server/sv_select_all.h"
#include "server/sv_stroke.h"
#include "tests/server/engine_fixture.h"
#include "utilities/blend.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"

// ---- the messages the engine asked the interface to show ------------------

struct CommandFakes {
    // Texts are kept in the order they were shown, so a test can look at the newest one with
    // back() or count them to prove that nothing else was reported.
    std::vector<std::u16string> messages;
};
// RecordMessage is a plain function without a context argument, so it needs a global to write to.
// SetUp replaces the whole value, which keeps the messages of one test out of the next.
static CommandFakes cf;


static void RecordMessage(const char16_t *text) { cf.messages.push_back(text); }

// ---- fixture ----------------------------------------------------------------

// What must be the same after a rolled-back operation: the history, the
// current step and every layer and selection of every step.
struct DocumentState {
    // Pairs of snapshot id and flags, so a step that came back under another id or with a leftover
    // flag counts as a difference.
    std::vector<std::pair<int32_t, int32_t>> chain;
    int32_t current;
    // One formatted line per layer of each step, which lets the comparison run on plain strings
    // instead of on structures that hold pointers.
    std::vector<std::string> layers;
    // Compared by address: a rollback has to hand back the same shape object, and an equal copy
    // would not do.
    shape_t *selection;
    int32_t selection_flags;
    // Holds frameSet, then the two values of frameMins, then the two of frameMaxs.
    int32_t frame[5];
    // The reference count catches a rollback that restores the pointer but leaks or drops a
    // reference to the shape.
    int32_t shape_refs;

    // memcmp on frame is exact because it is an array of five int32_t without padding. The
    // remaining members compare by value, apart from the selection pointer.
    bool operator==(const DocumentState &o) const {
        return chain == o.chain && current == o.current && layers == o.layers && selection == o.selection &&
               selection_flags == o.selection_flags && memcmp(frame, o.frame, sizeof(frame)) == 0 &&
               shape_refs == o.shape_refs;
    }
};

// Runs command lines against a fresh engine and collects what they print. SetUp registers the
// commands on top of the document that EngineTest builds. Run then executes one line and returns
// its output, while messages meant for the interface arrive in cf. Select and PaintedLayer prepare
// the document, and State takes a picture of it that can be compared before and after a rollback.
// Links and AdjustLinks show the work a command queued, without calculating it.
class CommandTest : public EngineTest {
  public:
    void SetUp() override {
        // The base fixture goes first, since the lines below write into sv_current_snapshot.
        EngineTest::SetUp();
        cf = CommandFakes();
        // The print flags are global to the process, so TearDown needs the old value to put back.
        saved_flags = print_flags;
        Print_SetFlags(PRINT_NO_STDOUT);
        // ListsHistoryAndLayers expects this name, "New", in the row it reads from snapshotList.
        sv_current_snapshot->wtext[0] = u'N';
        sv_current_snapshot->wtext[1] = u'e';
        sv_current_snapshot->wtext[2] = u'w';
        // A step stamped with the present time; ListsHistoryAndLayers overwrites it to get a known
        // age.
        sv_current_snapshot->time = (int64_t)time(nullptr);
        sv_show_message = RecordMessage;
        // Global as well, and EditOperations changes fill_opacity, so each test starts again from
        // the same input.
        sv_tool_input = {{0, 0}, {0, 0}, 0, 0, 0, 1.0f};
        SV_AddServerCommands();
    }
    void TearDown() override {
        // Runs in the reverse order of SetUp: the commands go first, while the engine they work on
        // still exists.
        SV_RemoveServerCommands();
        sv_show_message = nullptr;
        Print_SetFlags(saved_flags);
        EngineTest::TearDown();
    }

    // Executes one command line and returns what was printed between the two capture calls. Output
    // is returned, not checked, so a test that ignores the result also ignores a printed error.
    std::string Run(const char *line) {
        Print_BeginCapture();
        Cmd_Execute(line);
        char *text = Print_EndCapture();
        // The capture can be null, and building a std::string from a null pointer is undefined, so
        // null becomes the empty string.
        std::string out = text != nullptr ? text : "";
        if (text != nullptr) {
            // The captured text belongs to the caller and is released here, after out has taken
            // its copy.
            Heap_LockedFree(text);
        }
        return out;
    }

    // A selected painted layer above the background, as the interface makes
    // them; returns its id.
    int32_t PaintedLayer(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        layer_t *layer = AddLayer(sv_current_snapshot, LAYER_SELECTED | LAYER_VISIBLE);
        int32_t id = layer->id;
        Paint(id, x0, y0, x1, y1);
        // The id is returned, not the pointer, because each snapshot has its own layersById table.
        // The same id finds the layer again in the steps that later commands create.
        return id;
    }

    // Overwrites both pointers without releasing an earlier shape, so a test that selects more
    // than once calls Deselect in between.
    void Select(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        shape = SH_RectShape(x0, y0, x1, y1);
        sv_current_snapshot->selection = shape;
    }
    // Gives up the reference held by the current snapshot. The fixture's own shape pointer keeps
    // its old address, so State, which reads the refcount through it, must wait for the next
    // Select.
    void Deselect() {
        SH_ReleaseShape(sv_current_snapshot->selection);
        sv_current_snapshot->selection = nullptr;
    }

    // Walks the whole history, not just the current step, because a rollback could leave the
    // current step right and an older one changed. Selection and frame are taken from the current
    // step alone.
    DocumentState State() {
        DocumentState state;
        state.chain = Chain();
        state.current = sv.current_snapshot_id;
        for (auto &[id, flags] : state.chain) {
            snapshot_t *snapshot = SV_GetSnapshot(id);
            // Following layerOrder makes a changed stacking order visible even when the same
            // layers are present.
            for (int32_t i = 0; i < snapshot->layerCount; i++) {
                layer_t *layer = snapshot->layersById[snapshot->layerOrder[i]];
                char text[128];
                // The step id and position lead each line, so a layer that moved to another step
                // or place differs too. With %g the opacity is compared to six significant digits.
                snprintf(text, sizeof(text), "%i:%i id %i group %i flags %x root %i blend %i opacity %g", id, i,
                         layer->id, layer->group, layer->flags, layer->root, layer->blend, layer->opacity);
                state.layers.push_back(text);
            }
        }
        state.selection = sv_current_snapshot->selection;
        state.selection_flags = sv_current_snapshot->selectionFlags;
        state.frame[0] = sv_current_snapshot->frameSet;
        // Eight bytes are the two int32_t coordinates of a corner; the first goes to slots 1 and
        // 2, the second to slots 3 and 4.
        memcpy(state.frame + 1, sv_current_snapshot->frameMins, 8);
        memcpy(state.frame + 3, sv_current_snapshot->frameMaxs, 8);
        // Tests that never call Select have no shape, and count as zero references.
        state.shape_refs = shape != nullptr ? shape->refcount : 0;
        return state;
    }

    // Copies the linked list into a vector so tests can index and count it. The pointers still
    // refer to the snapshot's own links, so fetch them again after a command that replaces the
    // step.
    std::vector<sv_link_t *> Links(snapshot_t *snapshot) {
        std::vector<sv_link_t *> links;
        for (sv_link_t *link = snapshot->workLinks.first; link != nullptr; link = link->next) {
            links.push_back(link);
        }
        return links;
    }

    // The adjust links queued on the current snapshot.
    std::vector<sv_link_t *> AdjustLinks() {
        std::vector<sv_link_t *> links;
        for (sv_link_t *link : Links(sv_current_snapshot)) {
            // The kernel pointer identifies an adjustment; links queued for other work on the same
            // step are passed over.
            if (link->row_kernel == SV_KernelAdjust) {
                links.push_back(link);
            }
        }
        return links;
    }

    // The parameters are untyped storage, so this cast holds only for links that run
    // SV_KernelAdjust, such as those from AdjustLinks.
    const sv_adjust_block_t *Block(sv_link_t *link) { return (const sv_adjust_block_t *)link->parameters; }

    // Both checks report problems as content: an empty text and an empty list mean that none were
    // found.
    void NoErrors() {
        EXPECT_EQ(CheckReferenceCounts(), "");
        EXPECT_TRUE(CheckAll().empty());
    }

    // The shape made by the last Select, kept so tests can compare the selection by address and
    // read its refcount.
    shape_t *shape = nullptr;
    int32_t saved_flags = 0;
};

// ---- help and error texts -----------------------------------------------------

TEST_F(CommandTest, HelpAndErrorTexts) {
    // The rows share one document with no selected layer and no frame, which is why nodeList,
    // desaturate and editErase refuse and resize answers "infinite". Outputs are compared whole,
    // including the final newline. In "<\xB0-hue>" the escape is the single byte for the degree
    // sign and ends at the hyphen, which is not a hex digit.
    struct {
        const char *line;
        const char *output;
    } cases[] = {
        {"snapshotList ?", "NAME\n    snapshotList -- List all snapshots (project history)\nSYNOPSIS\n    snapshotList\n"},
        {"timeline --help", "NAME\n    timeline -- List all snapshots (project history)\nSYNOPSIS\n    timeline\n"},
        {".preview -h",
         "NAME\n    .preview -- Mark the following snapshot as a preview snapshot\nSYNOPSIS\n"
         "    .preview <command> [arguments]\n"},
        {".preview", "Error: You must specify a command after .preview\n"},
        {".temp unknownCommand", "Error: Unknown command 'unknownCommand'\n"},
        {".hide", "Error: You must specify a command after .hide\n"},
        {"layerList --all", "Error: Unknown option '--all'\n"},
        {"blobList -?",
         "NAME\n    blobList -- Print a list of all blobs (table of content)\nSYNOPSIS\n    blobList\nOPTIONS\n"
         "    --only-req, show only requested blobs\n    --summary, only print summary\n"},
        {"unmapBlobs --h",
         "NAME\n    unmapBlobs -- A debug tool to unmap blobs from memory\nSYNOPSIS\n    unmapBlobs [quantity]\n"},
        {"sefail", "Error: You must write \"yes\" after command to confirm\n"},
        {"sefail no", "Error: You must write \"yes\" after command to confirm\n"},
        {"sefsck", "Error: You must write \"Y\" after command\n"},
        {"sefsck y", "Error: Corvella must be synchronized before using this command\n"},
        {"blobEcho", "Error: You must specify <toc-id>\n"},
        {"blobEcho -1", "Error: <toc-id> is out of range\n"},
        {"blobEcho 100000000", "Error: <toc-id> is out of range\n"},
        {"nodeList", "Error: No layer selected\n"},
        {"resize", "infinite\n"},
        {"resize -help",
         "NAME\n    resize -- Set canvas frame rectangle\nSYNOPSIS\n    resize [<left> <top> <right> <bottom>]\n"},
        {".transformDelta 5", "Error: You must specify <x-offset> & <y-offset>\n"},
        {".transformDelta 1 2", "Error: No transform in progress (use .transformInit first)\n"},
        {".transformDelta ?",
         "NAME\n    .transformDelta -- Update parameters for current transform\nSYNOPSIS\n"
         "    .transformDelta <x-offset> <y-offset> [rotate] [x-scale] [y-scale]\n"},
        {".adjustValue", "Error: You must specify <brightness>\n"},
        {".adjustColor 1", "Error: You must specify <offset-1> <offset-2>\n"},
        {".adjustAlpha", "Error: You must specify <offset>\n"},
        {".adjustColorize \"\"", "Error: You must enter a <\xB0-hue>\n"},
        {".adjustValue ?",
         "NAME\n    .adjustValue -- Adjust value\nSYNOPSIS\n    .adjustValue <brightness> [exposure]\nEXAMPLES\n"
         "    .adjustValue 0 1, doesn't do anything (identity operator)\n"},
        {".adjustColorize ?",
         "NAME\n    .adjustColorize -- Change color (but keep value) for selected layers\nSYNOPSIS\n"
         "    .adjustColorize <\xB0-hue> [saturation]\nDESCRIPTION\n    Default value for [saturation] is 0.3\n"},
        {"desaturate", "You must have a layer selected\n"},
        {".adjustValue 0 1", "You must have a layer selected\n"},
        {".adjustActive ?", ""},
        {"unmapBlobs 0", "Error: Couldn't find any blob to unmap\nUnmapped 0 blobs\n"},
        {"editErase", "This operation can only be done on a framed canvas or an active selection\n"},
    };
    // Streaming the command line names the failing row, since all rows share one EXPECT.
    for (auto &c : cases) {
        EXPECT_EQ(Run(c.line), c.output) << c.line;
    }
    // None of the refusals changed the document.
    EXPECT_EQ(Chain().size(), 1u);
    // A refusal must not queue work on the existing step either, which the length of the chain
    // would not show.
    EXPECT_TRUE(sv_current_snapshot->workLinks.first == nullptr);
}

// The lookup returns the table row, so a match in any letter case yields the spelling under which
// the command was registered. Unknown names and a null name both give null.
TEST_F(CommandTest, FindsServerCommandsWithoutRegardToCase) {
    const cmd_def_t *row = SV_FindServerCommand("SNAPSHOTLIST");
    // An ASSERT, because the next line reads through the pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, "snapshotList");
    ASSERT_NE(SV_FindServerCommand(".TransformDELTA"), nullptr);
    EXPECT_STREQ(SV_FindServerCommand("editerase")->name, "editErase");
    EXPECT_EQ(SV_FindServerCommand("unknownCommand"), nullptr);
    EXPECT_EQ(SV_FindServerCommand(nullptr), nullptr);
}

TEST_F(CommandTest, ListsHistoryAndLayers) {
    // Three days and 100 seconds ago: 259300 / 86400 is just over 3, far enough from both
    // neighbouring days for the listing to say "3d ago" however slowly the test runs.
    sv_current_snapshot->time = (int64_t)time(nullptr) - 3 * 86400 - 100;
    char numbers[64];
    // Id and serial are left aligned in columns of 7 and 5. The serial is read from the table of
    // contents, because its value is not fixed by this test.
    snprintf(numbers, sizeof(numbers), "%-7i %-5i ", 1, sv.toc[1].serial);
    // No work, first, not a zombie, no selection, then four empty columns.
    std::string flags = std::string(" ") + "  " + "F " + "  " + "  " + "     " + "      " + "     " + "     ";
    // The whole listing is compared, so a change of one space in a column breaks it.
    EXPECT_EQ(Run("snapshotList"), "---- FLAGS                    ID      TAG\n" + flags + numbers +
                                       "(3d ago) \"New\" <---------\n1 snapshots, 0 hidden\n");

    // Goes above the fixture's background, so it is listed first, with index 2. It is selected and
    // visible and shows "CV"; the background is merely visible and shows "V".
    layer_t *layer = AddLayer(sv_current_snapshot, LAYER_SELECTED | LAYER_VISIBLE);
    layer->blend = BLEND_MULTIPLY;
    const char16_t name[] = u"Ink";
    // sizeof covers the terminating zero as well: four char16_t, 8 bytes.
    memcpy(layer->wname, name, sizeof(name));
    EXPECT_EQ(Run("layerList"),
              "----FLAGS  INDEX  GROUP   BLEND      NAME\n"
              "     CV        2      2   MULTIPLY   Ink\n"
              "      V        1      1   NORMAL     \n"
              "2 layers, 2 visible, 1 selected\n");
}

TEST_F(CommandTest, BlobListingAndEcho) {
    int32_t id = PaintedLayer(0, 0, 10, 10);
    // The layer's root is the id of a blob, and the same number indexes sv.toc.
    int32_t root = sv_current_snapshot->layersById[id]->root;
    std::string summary = Run("blobList --summary");
    // With --summary the table and its heading are left out and just the totals remain.
    EXPECT_EQ(summary.find("----FLAGS"), std::string::npos);
    EXPECT_NE(summary.find(" rows, "), std::string::npos);

    std::string list = Run("blobList");
    char row[64];
    // The expected row is built from the live refcount and id, in right-aligned columns of 7 and 8
    // characters.
    snprintf(row, sizeof(row), "     C  NODE%7i%8i\n", sv.toc[root].refcount, root);
    EXPECT_NE(list.find(row), std::string::npos) << list;

    char command[32], error[80];
    snprintf(command, sizeof(command), "blobEcho %i", root);
    // A NODE blob is refused with its id in the message, while blob 1 below can be echoed as text.
    snprintf(error, sizeof(error), "Error: Blob %i is a binary blob and can not echo\n", root);
    EXPECT_EQ(Run(command), error);

    std::string echo = Run("blobEcho 1");
    // The capture begins with the echoed text, so the offset of the end marker equals the number
    // of characters before it. If the marker is found at 120, the statistics must say "Characters:
    // 120".
    size_t eof = echo.find("--- EOF -------------------------------\n");
    ASSERT_NE(eof, std::string::npos) << echo;
    char characters[64];
    // The offset is a size_t, and %i needs an int, hence the cast.
    snprintf(characters, sizeof(characters), "\n        Characters: %i\n        Compressed: ", (int)eof);
    EXPECT_NE(echo.find(characters), std::string::npos) << echo;
    EXPECT_NE(echo.find("\n     Checksum-Time: "), std::string::npos) << echo;
}

TEST_F(CommandTest, SessionListing) {
    // The clock counts milliseconds, and the listing shows times relative to the first entry:
    // 100500 - 100000 is printed as 0.500.
    sv.frame_clock = 100000;
    SV_LogSession("READ", "NODE", 5, 1000);
    sv.frame_clock = 100500;
    // The log keeps the lower 31 bits of an id.
    SV_LogSession("READ", "NODE", (int32_t)0x80000006, 2048);
    sv.frame_clock = 101000;
    // The expected 2.00 MB follows from a megabyte of 1024 * 1000 bytes: 2048000 / 1024000 = 2.00.
    // The two reads add up to 3048 bytes and round to 0.00.
    SV_LogSession("WRITE", "SNAP", 7, 2048000);
    // An entry without type and size prints a dashed line in their place, yet it counts as an
    // operation: 4 entries over 1.0 second give the average of 4.000.
    SV_LogSession("COMMIT", "", 0, 0);
    EXPECT_EQ(Run("session"),
              "    0.000      READ     NODE     id:5       size:1000   \n"
              "    0.500      READ     NODE     id:6       size:2048   \n"
              "    1.000      WRITE    SNAP     id:7       size:2048000\n"
              "    1.000      COMMIT   -----------------------------------\n"
              "4 database operation with an average of 4.000 per second\n"
              "       0 Cached Reads (0.00 MB)\n"
              "       2 Reads (0.00 MB)\n"
              "       1 Writes (2.00 MB)\n"
              "       0 Deletes\n"
              "       1 Commits\n");
}

TEST_F(CommandTest, DetailLevelsAndStorageRequests) {
    // The rows build on each other, so their order matters. Setting picmip to 9 is cut to 6, "--"
    // at 0 stays at 0, and "++" then gives 1. workmip -2 is raised to 0, and nan takes picmip from
    // 1 back to 0.
    struct {
        const char *line;
        const char *output;
    } cases[] = {
        {"picmip 9", ""}, {"picmip", "6\n"},     {"picmip 0", ""},    {"picmip --", ""}, {"picmip", "0\n"},
        {"picmip ++", ""}, {"picmip", "1\n"},    {"workmip 5", ""},   {"workmip", "5\n"}, {"workmip -2", ""},
        {"workmip", "0\n"}, {"picmip nan", ""},  {"picmip", "0\n"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(Run(c.line), c.output) << c.line;
    }

    // Requests are appended to one outgoing packet, so the length before marks where the new bytes
    // begin.
    int32_t before = SV_Packet()->length;
    EXPECT_EQ(Run("seinfo"), "");
    // The confirmation is accepted in any letter case, "Yes" as well as "yes".
    EXPECT_EQ(Run("sefail Yes"), "");
    // One byte for each of the two commands. An ASSERT, because the next lines read at these
    // offsets.
    ASSERT_EQ(SV_Packet()->length, before + 2);
    EXPECT_EQ(SV_Packet()->data[before], X9_MSG_INFO);
    EXPECT_EQ(SV_Packet()->data[before + 1], X9_MSG_FAIL);

    // Gives the command something to repeat: blob 1 is now waiting as a view request.
    SV_SendRequest(1, SV_REQ_VIEW);
    int32_t sent = SV_Packet()->length;
    EXPECT_EQ(Run("rerequestBlobs"), "....re-requested blob 1\nre-requested 1 blobs\n");
    // Asked again, now as a request of its own kind.
    ASSERT_EQ(SV_Packet()->length, sent + 9);
    EXPECT_EQ(SV_Packet()->data[sent], X9_MSG_READ);
    // The repeated request replaces the view kind with the misc kind instead of adding to it.
    EXPECT_EQ(SV_IsRequestedAs(1, SV_REQ_VIEW), 0);
    EXPECT_EQ(SV_IsRequestedAs(1, SV_REQ_MISC), 1);
}

// ---- prefixes ------------------------------------------------------------------

TEST_F(CommandTest, PreviewReplacesThePreviousPreview) {
    PaintedLayer(0, 0, 20, 20);
    int32_t start = sv.current_snapshot_id;
    // A transform has to be in progress, otherwise .transformDelta refuses and no preview step
    // appears.
    Run(".transformInit");
    Run(".preview .transformDelta 1 0");
    int32_t first = sv.current_snapshot_id;
    EXPECT_NE(first, start);
    EXPECT_TRUE(sv.toc[first].snap_flags & SNAP_PREVIEW);
    // The same delta again: even with equal arguments a new preview takes the place of the old
    // one.
    Run(".preview .transformDelta 1 0");
    auto chain = Chain();
    ASSERT_EQ(chain.back().first, sv.current_snapshot_id);
    ASSERT_GE(chain.size(), 2u);
    // The step before the preview is still the starting step, so previews do not pile up. Stacked
    // previews would put the first one here.
    EXPECT_EQ(chain[chain.size() - 2].first, start);
    // The first preview must be gone, unless its id was given out again to the present step; both
    // outcomes are accepted.
    EXPECT_FALSE(SV_GetSnapshot(first) != nullptr && first != sv.current_snapshot_id);
    // The prefix applies to the one command that follows it, so its mark must be spent by now.
    EXPECT_EQ(sv.force_preview, 0);
    Run(".transformRollback");
    NoErrors();
}

TEST_F(CommandTest, TempAndHidePrefixesMarkTheSnapshot) {
    PaintedLayer(0, 0, 20, 20);
    Run(".hide desaturate");
    // Masking with both flags proves that one is set and the other is not, whatever else the step
    // carries.
    EXPECT_EQ(sv.toc[sv.current_snapshot_id].snap_flags & (SNAP_HIDDEN | SNAP_TEMP), SNAP_HIDDEN);
    Run(".temp valueToAlpha");
    EXPECT_EQ(sv.toc[sv.current_snapshot_id].snap_flags & (SNAP_HIDDEN | SNAP_TEMP), SNAP_TEMP);
    // Adding the two marks checks both at once: neither may be left over for the next command.
    EXPECT_EQ(sv.force_hide + sv.force_temp, 0);
}

// ---- transform -------------------------------------------------------------------

static const sv_transform_t *TransformOf(sv_link_t *link) { return (const sv_transform_t *)link->parameters; }

TEST_F(CommandTest, TransformDeltaMovesTheSelectedLayers) {
    int32_t id = PaintedLayer(0, 0, 100, 50);
    int32_t start = sv.current_snapshot_id;
    Run(".transformInit");
    EXPECT_TRUE(SV_IsTransformActive());
    // The step where the transform began is flagged as well, and the commit has to clear that
    // again.
    EXPECT_TRUE(sv.toc[start].snap_flags & SNAP_ADJUSTING);
    Run(".transformDelta 10 20");
    auto links = Links(sv_current_snapshot);
    // The background is not selected, so one link for the painted layer is all that may be queued.
    ASSERT_EQ(links.size(), 1u);
    sv_link_t *link = links[0];
    EXPECT_EQ(link->layer_id, id);
    EXPECT_EQ(link->tile_kernel, SV_KernelTransform);
    EXPECT_EQ(link->flags, SV_LINK_NO_FRAME | SV_LINK_SOURCE_TRANSFORM);
    const sv_transform_t *t = TransformOf(link);
    // The link stores the forward transform: a move by (10, 20) appears as it was typed, not
    // negated.
    EXPECT_EQ(t->inverse, 0);
    EXPECT_FLOAT_EQ(t->translation[0], 10.0f);
    EXPECT_FLOAT_EQ(t->translation[1], 20.0f);
    EXPECT_FLOAT_EQ(t->scale[0], 1.0f);
    EXPECT_FLOAT_EQ(t->scale[1], 1.0f);
    EXPECT_FLOAT_EQ(t->m00, 1.0f);
    EXPECT_NEAR(t->m01, 0.0f, 1e-6);
    int32_t interpolation;
    // The interpolation mode lies directly behind the transform in the same parameter storage.
    // memcpy reads it without assuming that an int32_t object lives at that address.
    memcpy(&interpolation, (const uint8_t *)link->parameters + sizeof(sv_transform_t), sizeof(interpolation));
    EXPECT_EQ(interpolation, 1);

    // The bounds: the content moved by (10, 20), one pixel of margin.
    int32_t mins[2], maxs[2];
    // Measured on the starting step, because the link's bounds must follow from the content before
    // it moved.
    SV_GetContentBounds(SV_GetSnapshot(start), mins, maxs, LAYER_SELECTED, 0);
    // The upper bound is exclusive, so the centre is half a pixel lower than the plain mean:
    // bounds 0 to 100 give 49.5, midway between the first pixel 0 and the last pixel 99.
    EXPECT_FLOAT_EQ(t->centre[0], (mins[0] + maxs[0]) / 2.0f - 0.5f);
    // Transforms mins and maxs in place, so the next lines compare against the moved rectangle.
    SV_TransformRect(mins, maxs, t);
    EXPECT_EQ(link->bounds[0], mins[0] - 1);
    EXPECT_EQ(link->bounds[1], mins[1] - 1);
    EXPECT_EQ(link->bounds[2], maxs[0] + 1);
    EXPECT_EQ(link->bounds[3], maxs[1] + 1);

    // Commit leaves one visible step, and undo goes back before it at once.
    Run(".transformCommit");
    EXPECT_FALSE(SV_IsTransformActive());
    // Looks at the whole history: a leftover transaction or adjusting mark on an older step would
    // not show on the current one.
    for (auto &[snap, flags] : Chain()) {
        EXPECT_EQ(flags & (SNAP_TRANSACTION | SNAP_ADJUSTING | SNAP_TEMP), 0) << snap;
    }
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Transform");
    // A single undo has to reach the starting step, although the transform went through several
    // commands.
    SV_Undo();
    EXPECT_EQ(sv.current_snapshot_id, start);
}

TEST_F(CommandTest, TransformScaleMarginAndMirror) {
    PaintedLayer(-40, -40, 40, 40);
    Run(".transformInit");
    // The arguments after the offsets are rotation, x-scale and y-scale, so this stretches to 2.5
    // horizontally and leaves the height alone.
    Run(".preview .transformDelta 0 0 0 2.5 1");
    sv_link_t *link = Links(sv_current_snapshot).at(0);
    const sv_transform_t *t = TransformOf(link);
    int32_t mins[2], maxs[2];
    // The content is measured on the step before the preview, which still holds the untransformed
    // layer.
    SV_GetContentBounds(SV_GetSnapshot(sv.toc[sv.current_snapshot_id].prev), mins, maxs, LAYER_SELECTED, 0);
    SV_TransformRect(mins, maxs, t);
    // The margin grows with the scale: 2.5 is rounded up to 3 pixels. The larger scale counts for
    // both axes, so the top edge has 3 pixels too, although its scale is 1.
    EXPECT_EQ(link->bounds[0], mins[0] - 3);
    EXPECT_EQ(link->bounds[2], maxs[0] + 3);
    EXPECT_EQ(link->bounds[1], mins[1] - 3);

    Run(".preview .transformDelta 0 0 0 -1 1");
    // Fetched again because the new preview replaced the step that owned the old link; the earlier
    // pointer must not be used.
    t = TransformOf(Links(sv_current_snapshot).at(0));
    EXPECT_FLOAT_EQ(t->scale[0], -1.0f);
    EXPECT_FLOAT_EQ(t->scale[1], 1.0f);
    // Rotation by 90 degrees.
    Run(".preview .transformDelta 0 0 90");
    t = TransformOf(Links(sv_current_snapshot).at(0));
    // The cosine of 90 degrees is not exactly zero in floating point, so these are near
    // comparisons. m01 is minus the sine and m10 the sine.
    EXPECT_NEAR(t->m00, 0.0f, 1e-6);
    EXPECT_NEAR(t->m01, -1.0f, 1e-6);
    EXPECT_NEAR(t->m10, 1.0f, 1e-6);
    Run(".transformRollback");
}

TEST_F(CommandTest, TransformRollbackRestoresTheDocumentExactly) {
    // Both ways to start are tried, since one lifts the selection to a layer of its own and the
    // other leaves it in place.
    for (const char *init : {".transformInit", ".transformInit --skip-deselection"}) {
        // Each pass adds a layer, so the second begins with a different document. State is
        // therefore taken inside the loop.
        PaintedLayer(0, 0, 64, 64);
        Select(8, 8, 40, 40);
        sv_current_snapshot->selectionFlags = 0;
        DocumentState before = State();
        Run(init);
        Run(".preview .transformDelta 3 4");
        Run(".preview .transformDelta 5 6 30 2 2");
        Run(".transformDelta 7 8");
        // Proves that the commands had an effect; without it the equality after the rollback could
        // hold for a transform that never ran.
        EXPECT_NE(State(), before);
        Run(".transformRollback");
        EXPECT_FALSE(SV_IsTransformActive());
        EXPECT_EQ(State(), before) << init;
        for (auto &[snap, flags] : Chain()) {
            EXPECT_EQ(flags & (SNAP_TRANSACTION | SNAP_ADJUSTING | SNAP_PREVIEW), 0);
            // No step may keep queued work, or the cancelled transform could still be calculated
            // into the restored document.
            EXPECT_TRUE(SV_GetSnapshot(snap)->workLinks.first == nullptr);
        }
        NoErrors();
        // Releases this pass's shape before the next Select overwrites the pointer.
        Deselect();
    }
}

TEST_F(CommandTest, SelectionTransformLiftsAndMergesBack) {
    int32_t source = PaintedLayer(0, 0, 64, 64);
    Select(8, 8, 40, 40);
    int32_t start = sv.current_snapshot_id;
    int32_t layers = sv_current_snapshot->layerCount;
    // With a selection and no option, the start itself changes the layers: the selected pixels
    // move to a new layer of their own.
    Run(".transformInit");
    snapshot_t *current = sv_current_snapshot;
    EXPECT_EQ(std::u16string(current->wtext), u"Transform");
    EXPECT_EQ(current->layerCount, layers + 1);
    // Position 0 in layerOrder is the top of the stack, where the lifted layer is put.
    layer_t *lifted = current->layersById[current->layerOrder[0]];
    EXPECT_NE(lifted->id, source);
    EXPECT_EQ(lifted->group, source);  // attached to its source
    EXPECT_EQ(current->selection, nullptr);
    // The source was cleared inside the selection in one of the steps.
    bool cleared = false;
    // The clearing may sit in any of the steps made by the start, so all of them are searched.
    for (auto &[snap, flags] : Chain()) {
        // Steps up to the starting id existed before. Those with higher ids belong to the running
        // transform and must be marked as such, so that commit and rollback can find them.
        EXPECT_TRUE(snap <= start || (flags & SNAP_TRANSACTION));
        for (sv_link_t *link : Links(SV_GetSnapshot(snap))) {
            if (link->row_kernel == SV_KernelFillClear && link->layer_id == source) {
                cleared = true;
                // Growth is switched off because clearing can only remove pixels the layer already
                // has.
                EXPECT_EQ(link->flags, SV_LINK_NO_GROW | SV_LINK_NO_INVERTED_SELECTION);
            }
        }
    }
    EXPECT_TRUE(cleared);

    // The delta centres on the selection's bounds.
    Run(".preview .transformDelta 1 1");
    sv_link_t *link = Links(sv_current_snapshot).at(0);
    EXPECT_EQ(link->layer_id, lifted->id);
    // The selection runs from 8 to 40, so the centre is (8 + 40) / 2 - 0.5 = 23.5. The painted
    // layer, 0 to 64, would give 31.5.
    EXPECT_FLOAT_EQ(TransformOf(link)->centre[0], 23.5f);

    Run(".transformCommit");
    // The lifted layer is merged back on commit, which brings the count to what it was before the
    // start.
    EXPECT_EQ(sv_current_snapshot->layerCount, layers);
    EXPECT_NE(sv_current_snapshot->layersById[source], nullptr);
    EXPECT_EQ(sv_current_snapshot->layersById[lifted->id == source ? 0 : lifted->id], nullptr);
    // Once the work is done the temporary steps go in the background.
    Work();
    // Repeated because one pass is not assumed to remove all temporary steps.
    for (int i = 0; i < 20; i++) {
        SV_AutoDeleteSnapshotLoop();
    }
    for (auto &[snap, flags] : Chain()) {
        EXPECT_EQ(flags & (SNAP_ZOMBIE | SNAP_TEMP | SNAP_TRANSACTION | SNAP_ADJUSTING), 0) << snap;
    }
    SV_Undo();
    EXPECT_EQ(sv.current_snapshot_id, start);
    // The start had taken the selection off the current step; the undone step must still hold the
    // same shape object.
    EXPECT_EQ(sv_current_snapshot->selection, shape);
}

TEST_F(CommandTest, SkipDeselectionKeepsTheSelection) {
    PaintedLayer(0, 0, 64, 64);
    Select(8, 8, 40, 40);
    Run(".transformInit --skip-deselection");
    EXPECT_EQ(sv_current_snapshot->selection, shape);
    Run(".transformInit");  // ignored while one is in progress
    Run(".transformRollback");
    EXPECT_EQ(sv_current_snapshot->selection, shape);
    // The snapshot holds the one remaining reference, so the rolled-back steps have given theirs
    // up.
    EXPECT_EQ(shape->refcount, 1);
}

// ---- transform on pixels --------------------------------------------------------
// The transform recomputes the layer from the step where it started: every
// pixel must land where the transform puts it.

struct TransformPixels : CommandTest {
    int32_t id = 0;
    // A half-open rectangle, 87 by 65 pixels. Differing offsets and sizes make swapped axes
    // visible.
    const int32_t x0 = 3, y0 = 5, x1 = 90, y1 = 70;
    void SetUp() override {
        CommandTest::SetUp();
        id = AddLayer(sv_current_snapshot, LAYER_SELECTED | LAYER_VISIBLE)->id;
        // The pattern depends on the position, so a pixel that lands one place off differs from
        // its expected value, which a flat colour would hide.
        PaintPixels(id, x0, y0, x1, y1, PatternPixel);
    }
    // Looks the layer up through the current snapshot on each call, so the same call reads the new
    // pixels after a commit and the old ones after an undo.
    std::vector<int16_t> At(int32_t x, int32_t y) { return LayerPixel(sv_current_snapshot->layersById[id], x, y); }
    // The expected value at a position: the pattern inside the painted area, four zeros outside
    // it.
    static std::vector<int16_t> Painted(int32_t x, int32_t y, bool inside) {
        int16_t p[4] = {0, 0, 0, 0};
        if (inside) {
            PatternPixel(x, y, p);
        }
        return {p[0], p[1], p[2], p[3]};
    }
    // Runs a whole transform from start to commit. SV_CalcLoop comes last because the commands
    // merely queue the work, and the pixels have to be calculated before At can read them.
    void Transform(const char *init, const char *delta) {
        Run(init);
        Run(delta);
        Run(".transformCommit");
        SV_CalcLoop(0);
    }
    // Alpha total and covered pixels of the layer over a box around it.
    void Coverage(int64_t *alpha, int64_t *covered) {
        *alpha = *covered = 0;
        // The box is 400 by 400 and leaves room for the turned and the enlarged content. At full
        // alpha it would sum to 160000 * 16384 = 2621440000, which is more than an int32_t holds,
        // hence the 64-bit totals.
        for (int32_t y = -150; y < 250; y++) {
            for (int32_t x = -150; x < 250; x++) {
                // Alpha is the fourth channel. Any value above zero counts as covered, however
                // faint.
                int16_t a = At(x, y)[3];
                *alpha += a;
                *covered += a > 0;
            }
        }
    }
};

TEST_F(TransformPixels, AMoveShiftsEveryPixelExactlyAndUndoRestoresTheLayer) {
    int32_t start = sv.current_snapshot_id;
    Transform(".transformInit", ".transformDelta 10 20");
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Transform");
    // The loop goes 3 pixels past each side, so colour smeared over the edges is caught as well.
    for (int32_t y = y0 - 3; y < y1 + 3; y++) {
        for (int32_t x = x0 - 3; x < x1 + 3; x++) {
            bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
            // Compared exactly: a move by whole pixels must not blend neighbours. The loop runs
            // over source positions, and the target is 10 to the right and 20 down.
            ASSERT_EQ(At(x + 10, y + 20), Painted(x, y, inside)) << x << "," << y;
        }
    }
    SV_Undo();
    ASSERT_EQ(sv.current_snapshot_id, start);
    for (int32_t y = y0 - 3; y < y1 + 3; y++) {
        for (int32_t x = x0 - 3; x < x1 + 3; x++) {
            ASSERT_EQ(At(x, y), Painted(x, y, x >= x0 && x < x1 && y >= y0 && y < y1)) << x << "," << y;
        }
    }
    NoErrors();
}

TEST_F(TransformPixels, MirrorsAreExact) {
    struct Case {
        const char *delta;
        bool horizontal;
    } cases[] = {{".transformDelta 0 0 0 -1 1", true}, {".transformDelta 0 0 0 1 -1", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.delta);
        // Taken per case, because each one ends with an undo and the next starts from the
        // untouched layer.
        int32_t start = sv.current_snapshot_id;
        Transform(".transformInit --skip-deselection", c.delta);
        for (int32_t y = y0 - 2; y < y1 + 2; y++) {
            for (int32_t x = x0 - 2; x < x1 + 2; x++) {
                // Mirrored about the middle of the content's bounds.
                int32_t sx = c.horizontal ? x0 + x1 - 1 - x : x;
                // The mirror swaps first and last: with x0 = 3 and x1 = 90, column 3 takes its
                // pixel from 3 + 90 - 1 - 3 = 89, the last painted column. Rows work alike, 5 from
                // 69.
                int32_t sy = c.horizontal ? y : y0 + y1 - 1 - y;
                bool inside = sx >= x0 && sx < x1 && sy >= y0 && sy < y1;
                ASSERT_EQ(At(x, y), Painted(sx, sy, inside)) << x << "," << y;
            }
        }
        SV_Undo();
        ASSERT_EQ(sv.current_snapshot_id, start);
    }
}

TEST_F(TransformPixels, ATurnKeepsTheInkAndAScaleCoversItsArea) {
    int64_t alpha, covered;
    Coverage(&alpha, &covered);
    // All 87 * 65 = 5655 painted pixels have some alpha, which makes the later ratios meaningful.
    ASSERT_EQ(covered, (int64_t)(x1 - x0) * (y1 - y0));
    int32_t start = sv.current_snapshot_id;

    Transform(".transformInit", ".transformDelta 0 0 90");
    int64_t turned_alpha, turned;
    Coverage(&turned_alpha, &turned);
    // The alpha total is held tighter than the covered count. A faint edge pixel adds almost
    // nothing to the sum, yet counts as one whole covered pixel.
    EXPECT_NEAR((double)turned_alpha / alpha, 1.0, 0.005);
    EXPECT_NEAR((double)turned / covered, 1.0, 0.03);
    SV_Undo();
    ASSERT_EQ(sv.current_snapshot_id, start);

    Transform(".transformInit", ".transformDelta 0 0 0 1.5 1.5");
    int64_t scaled_alpha, scaled;
    Coverage(&scaled_alpha, &scaled);
    // Scaling both sides by 1.5 multiplies the area by 1.5 * 1.5 = 2.25, about 12724 pixels from
    // 5655.
    EXPECT_NEAR((double)scaled / covered, 2.25, 0.05);
    EXPECT_NEAR((double)scaled_alpha / alpha, 2.25, 0.05);
}

TEST_F(TransformPixels, ASelectionTransformLiftsAndLandsTheSelectedPixels) {
    Select(8, 8, 40, 40);
    int32_t layers = sv_current_snapshot->layerCount;
    // The shift is larger than the painted width of 87, so the landing place lies clear of the old
    // one and both can be checked separately.
    Transform(".transformInit", ".transformDelta 100 0");
    EXPECT_EQ(sv_current_snapshot->layerCount, layers);
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = x0; x < x1; x++) {
            // Selection bounds are half-open as well: pixel 8 is selected and pixel 40 is not.
            bool selected = x >= 8 && x < 40 && y >= 8 && y < 40;
            // The old place is cleared inside the selection, kept outside.
            ASSERT_EQ(At(x, y), Painted(x, y, !selected)) << x << "," << y;
            // The new place holds exactly the lifted pixels.
            if (x + 100 >= x1) {
                ASSERT_EQ(At(x + 100, y), Painted(x, y, selected)) << x << "," << y;
            }
        }
    }
    SV_Undo();
    // Samples each third pixel in both directions, after the full comparison above.
    for (int32_t y = y0; y < y1; y += 3) {
        for (int32_t x = x0; x < x1; x += 3) {
            ASSERT_EQ(At(x, y), Painted(x, y, true)) << x << "," << y;
        }
    }
    // The undo brought back the step that holds the selection, so its reference can be released
    // here.
    Deselect();
}

// ---- adjustments ---------------------------------------------------------------

TEST_F(CommandTest, AdjustParametersDefaultsClampsAndHueWrap) {
    PaintedLayer(0, 0, 16, 16);
    Run(".adjustActive");
    // Omitted and empty arguments take defaults, such as exposure 1. Too large values are cut:
    // exposure 9 becomes 2, a colour offset of -3 becomes -2. Hues wrap into one turn: -90 + 360 =
    // 270, 450 - 360 = 90 and -720.5 + 1080 = 359.5. As a colour offset, nan falls to the lower
    // limit and inf to the upper.
    struct {
        const char *line;
        int32_t kernel;
        std::vector<float> parameters;
    } cases[] = {
        // The identity commands of the help texts give the kernels' identity.
        {".adjustValue 0 1", 0, {0, 1}},
        {".adjustColor 0 0 0 1 0", 1, {0, 0, 0, 1, 0}},
        {".adjustAlpha 0 1", 2, {0, 1}},
        {".adjustValue 5", 0, {1, 1}},
        {".adjustValue -3 \"\"", 0, {-1, 1}},
        {".adjustValue 0.25 9", 0, {0.25f, 2}},
        {".adjustAlpha -2 -1", 2, {-1, 0}},
        {".adjustColor 3 -3 0 5 5", 1, {2, -2, 0, 1.9999f, 1.9999f}},
        {".adjustColor 0 0 -90", 1, {0, 0, 270, 1, 0}},
        {".adjustColor 0 0 450", 1, {0, 0, 90, 1, 0}},
        {".adjustColor 0 0 720", 1, {0, 0, 0, 1, 0}},
        {".adjustColor 0 0 -720.5", 1, {0, 0, 359.5f, 1, 0}},
        {".adjustColor nan inf", 1, {-2, 2, 0, 1, 0}},
    };
    for (auto &c : cases) {
        Run(c.line);
        auto links = AdjustLinks();
        ASSERT_EQ(links.size(), 1u) << c.line;  // the previous command's links went
        const sv_adjust_block_t *block = Block(links[0]);
        EXPECT_EQ(block->kernel, c.kernel) << c.line;
        // Slots beyond the listed parameters must be zero, so values left by the previous command
        // would be noticed.
        for (int i = 0; i < SV_ADJUST_PARAMETERS; i++) {
            float want = i < (int)c.parameters.size() ? c.parameters[i] : 0.0f;
            // The tolerance suits large hues held as float; it also means that 1.9999 and 2 are
            // not told apart here.
            EXPECT_NEAR(block->parameters[i], want, 2e-3) << c.line << " slot " << i;
        }
    }
    Run(".adjustRollback");
}

TEST_F(CommandTest, ColorizeUsesTheChromaOfTheHue) {
    PaintedLayer(0, 0, 16, 16);
    Run(".adjustActive");
    Run(".adjustColorize 120");
    // Green at saturation 0.3 and lightness 0.5 is (0.35, 0.65, 0.35).
    const sv_adjust_block_t *block = Block(AdjustLinks().at(0));
    // Colorize has no kernel of its own; it fills the block that .adjustColor uses.
    EXPECT_EQ(block->kernel, 1);
    // The blue-difference chroma of that green: 0.175 - 0.2153 - 0.0591 = -0.0994. The next line
    // gives the red difference, -0.1256.
    EXPECT_NEAR(block->parameters[0], 0.5 * 0.35 - 0.331264 * 0.65 - 0.168736 * 0.35, 1e-4);
    EXPECT_NEAR(block->parameters[1], 0.5 * 0.35 - 0.418688 * 0.65 - 0.081312 * 0.35, 1e-4);
    EXPECT_EQ(block->parameters[2], 0.0f);
    // Slot 3 is 1 in the identity of .adjustColor and 0 here, so this block is not merely a shift
    // of the existing colour.
    EXPECT_EQ(block->parameters[3], 0.0f);
    EXPECT_EQ(block->parameters[4], 0.0f);
    Run(".adjustCommit");
}

TEST_F(CommandTest, AdjustLinksPerLayerKind) {
    int32_t id = PaintedLayer(0, 0, 16, 16);
    // Adjust links on the background work only where it has tiles.
    Paint(background->id, 0, 0, 16, 16);
    // The flag is set directly on the current step, so two layers of different kinds are selected
    // at once.
    sv_current_snapshot->layersById[background->id]->flags |= LAYER_SELECTED;
    Run(".adjustActive Levels");
    Run(".adjustValue 0.5");
    auto links = AdjustLinks();
    ASSERT_EQ(links.size(), 2u);
    // The order of the links is left open; each one is recognised by its layer id.
    for (sv_link_t *link : links) {
        EXPECT_EQ(link->source_layer, link->layer_id);
        if (link->layer_id == id) {
            EXPECT_EQ(link->flags, 0x28800 | SV_LINK_SOURCE_NODE);
        } else {
            EXPECT_EQ(link->flags, 0x20840 | SV_LINK_SOURCE_NODE);
        }
    }
    // The alpha adjustment leaves the background alone.
    Run(".adjustAlpha 0.5");
    // The link count drops from two to one, since the new command replaces the links of the
    // previous one.
    links = AdjustLinks();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]->layer_id, id);
    EXPECT_EQ(sv.work_detail[2], 5);
    Run(".adjustCommit");
    // The name given to .adjustActive becomes the text of the committed step.
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Levels");
    EXPECT_EQ(sv.toc[sv.current_snapshot_id].snap_flags & (SNAP_PREVIEW | SNAP_ADJUSTING), 0);
    // The step that served the running adjustment stays in front of the result for the moment,
    // marked for removal.
    EXPECT_TRUE(sv.toc[sv.toc[sv.current_snapshot_id].prev].snap_flags & SNAP_ZOMBIE);
}

TEST_F(CommandTest, AlphaOnASelectedBackgroundOnlyChangesNothing) {
    // Added without the selected flag, so the background is the single selected layer.
    AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    sv_current_snapshot->layersById[background->id]->flags |= LAYER_SELECTED;
    Select(0, 0, 10, 10);
    Run(".adjustActive");
    // The background gets real tiles inside the selection first.
    snapshot_t *temp = SV_GetSnapshot(sv.toc[sv.current_snapshot_id].prev);
    ASSERT_NE(temp, nullptr);
    EXPECT_TRUE(sv.toc[temp->header.id].snap_flags & SNAP_HIDDEN);
    auto made = Links(temp);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->layer_id, background->id);
    EXPECT_EQ(made[0]->flags, 0);
    EXPECT_EQ(made[0]->row_kernel, nullptr);
    EXPECT_NE(made[0]->tile_kernel, nullptr);  // the calculation needs one kernel to run
    // The tiles are made for the selection's rectangle and no further.
    EXPECT_EQ(std::vector<int32_t>(made[0]->bounds, made[0]->bounds + 4), (std::vector<int32_t>{0, 0, 10, 10}));
    Run(".adjustAlpha 0.5 0.5");
    // Alpha does not apply to the background, so with nothing else selected no link is queued at
    // all.
    EXPECT_TRUE(AdjustLinks().empty());
    Run(".adjustValue 0.5");
    // The adjustment is still running after the empty command, and a value change does reach the
    // background.
    ASSERT_EQ(AdjustLinks().size(), 1u);
    EXPECT_EQ(AdjustLinks()[0]->flags, SV_LINK_NO_GROW | SV_LINK_SOURCE_NODE);
    Run(".adjustRollback");
}

TEST_F(CommandTest, AdjustRollbackRestoresTheDocumentExactly) {
    PaintedLayer(0, 0, 32, 32);
    Select(4, 4, 20, 20);
    // An inverted selection, so the rollback has to bring back this flag as well as the shape.
    sv_current_snapshot->selectionFlags = 1;
    DocumentState before = State();
    Run(".adjustActive Hue");
    Run(".adjustActive Again");  // ignored
    Run(".adjustColor 0.1 0.2 30");
    Run(".adjustColor 0.3 0.2 60 1.5");
    EXPECT_EQ(sv.toc[sv.current_snapshot_id].snap_flags & (SNAP_PREVIEW | SNAP_ADJUSTING),
              SNAP_PREVIEW | SNAP_ADJUSTING);
    SV_Undo();  // does nothing while the adjustment runs
    // Still "Hue": the second .adjustActive did not rename the step, and the undo did not leave
    // it.
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Hue");
    Run(".adjustRollback");
    EXPECT_FALSE(SV_IsAdjustActive());
    EXPECT_EQ(State(), before);
    NoErrors();
    Run(".adjustRollback");  // nothing active: nothing happens
    Run(".adjustCommit");
    EXPECT_EQ(State(), before);
    Deselect();
}

TEST_F(CommandTest, OwnStepKernels) {
    PaintedLayer(0, 0, 16, 16);
    Paint(background->id, 0, 0, 16, 16);
    sv_current_snapshot->layersById[background->id]->flags |= LAYER_SELECTED;
    struct {
        const char *line;
        const char16_t *text;
        int32_t kernel;
        size_t links;
    } cases[] = {
        {"valueToAlphaInverted", u"Value to alpha inverted", 3, 1},
        {"valueToAlpha", u"Value to alpha", 4, 1},
        {"desaturate", u"Desaturate", 5, 2},
    };
    for (auto &c : cases) {
        // Read again in each round, because these commands build on one another and each adds a
        // step.
        int32_t previous = sv.current_snapshot_id;
        EXPECT_EQ(Run(c.line), "");
        EXPECT_NE(sv.current_snapshot_id, previous);
        EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), c.text);
        auto links = AdjustLinks();
        // Both layers are selected, but the two alpha commands skip the background and queue one
        // link, while desaturate queues two.
        ASSERT_EQ(links.size(), c.links) << c.line;
        EXPECT_EQ(Block(links[0])->kernel, c.kernel);
    }
    // These commands finish on their own and must not leave an adjustment open that would block
    // later ones.
    EXPECT_FALSE(SV_IsAdjustActive());
}

// ---- canvas resize ----------------------------------------------------------

TEST_F(CommandTest, ResizeSetsTheFrameInOneStep) {
    int32_t start = sv.current_snapshot_id;
    EXPECT_EQ(Run("resize 0 0 100 50"), "");
    EXPECT_EQ(Run("resize"), "0 0 100 50\n");
    EXPECT_FALSE(SV_IsResizeActive());
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Resize canvas");
    // The new step follows the starting step directly, so no intermediate step remains between
    // them.
    EXPECT_EQ(sv.toc[sv.current_snapshot_id].prev, start);
    EXPECT_EQ(sv.toc[start].snap_flags & SNAP_ADJUSTING, 0);
    SV_Undo();
    EXPECT_EQ(Run("resize"), "infinite\n");
    // Text in place of a number becomes 0 and never reaches a command line.
    SV_Redo();
    // The quoted text is a single argument. Its leading number, 40, is taken as the right edge,
    // and what follows the semicolon is not run as a command.
    EXPECT_EQ(Run("resize 10 10 \"40;sefail yes\" 30"), "");
    EXPECT_EQ(Run("resize"), "10 10 40 30\n");
}

TEST_F(CommandTest, ResizeDeltaLimits) {
    Run("resize 0 0 1000 100");
    // Each delta is judged against the frame left by the row before. With an unchanged size it is
    // a move, shifted back inside 100000 units: -200000 to -199000 becomes -100000 to -99000.
    // Otherwise a side is limited to 50000 by holding the edge that stayed: with the right edge at
    // 1000, the left stops at 1000 - 50000 = -49000. Fractions are cut off, 10.5 to 10.
    struct {
        const char *delta;
        int32_t frame[4];
    } cases[] = {
        {".resizeDelta -200000 0 -199000 100", {-100000, 0, -99000, 100}},  // a move stays inside
        {".resizeDelta 200000 -300000 201000 -299900", {99000, -100000, 100000, -99900}},
        {".resizeDelta 0 0 60000 100", {0, 0, 50000, 100}},                 // the right edge moved
        {".resizeDelta -60000 0 50000 100", {0, 0, 50000, 100}},            // the left edge moved
        {".resizeDelta 0 0 1000 100", {0, 0, 1000, 100}},
        {".resizeDelta -60000 0 1000 100", {-49000, 0, 1000, 100}},
        {".resizeDelta 1.5 2.5 10.5 20.5", {1, 2, 10, 20}},
        {".resizeDelta 1 2 3", {1, 2, 10, 20}},  // incomplete: ignored
    };
    Run(".resizeInit");
    int32_t resized = sv.current_snapshot_id;
    for (auto &c : cases) {
        Run(c.delta);
        const snapshot_t *s = sv_current_snapshot;
        int32_t got[4] = {s->frameMins[0], s->frameMins[1], s->frameMaxs[0], s->frameMaxs[1]};
        EXPECT_EQ(std::vector<int32_t>(got, got + 4), std::vector<int32_t>(c.frame, c.frame + 4)) << c.delta;
        // The deltas rewrite the step made by .resizeInit, so dragging an edge does not fill the
        // history.
        EXPECT_EQ(sv.current_snapshot_id, resized);
    }
    Run(".resizeRollback");
    EXPECT_EQ(Run("resize"), "0 0 1000 100\n");
    // The cancelled step is removed altogether, so there is nothing to redo.
    EXPECT_EQ(sv.toc[sv.current_snapshot_id].next, 0);
}

TEST_F(CommandTest, ResizeRollbackRestoresTheDocumentExactly) {
    PaintedLayer(0, 0, 32, 32);
    Select(1, 1, 5, 5);
    DocumentState before = State();
    Run(".resizeInit");
    Run(".resizeInit");  // ignored
    Run(".resizeBegin");
    Run(".resizeDelta 0 0 300 200");
    Run(".resizeEnd");
    // Makes sure the resize took effect before the rollback is judged.
    EXPECT_NE(State(), before);
    Run(".resizeRollback");
    EXPECT_EQ(State(), before);
    NoErrors();
    Deselect();
}

// ---- edit operations ---------------------------------------------------------

TEST_F(CommandTest, EditOperations) {
    int32_t id = PaintedLayer(0, 0, 16, 16);
    // The refusal goes to the interface through sv_show_message, so the console output stays
    // empty.
    EXPECT_EQ(Run("editPaint"), "");
    ASSERT_EQ(cf.messages.size(), 1u);
    EXPECT_EQ(cf.messages[0], u"Please select an area before you fill");

    Select(0, 0, 8, 8);
    // Marks the selection as inverted, which a fill refuses.
    sv_current_snapshot->selectionFlags = 1;
    Run("editPaint");
    EXPECT_EQ(cf.messages.back(), u"You can't fill the invert of a selection");
    sv_current_snapshot->selectionFlags = 0;
    Run("editPaint");
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Fill");
    auto fills = Links(sv_current_snapshot);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0]->layer_id, id);
    EXPECT_EQ(fills[0]->row_kernel, SV_KernelBlendRow);

    // The layer is looked up by id again, because the fill created a new step with its own layer
    // table.
    sv_current_snapshot->layersById[id]->flags |= LAYER_ALPHA_LOCK;
    Run("editErase");
    EXPECT_EQ(cf.messages.back(), u"You can't clear a alpha locked layer");
    sv_current_snapshot->layersById[id]->flags &= ~LAYER_ALPHA_LOCK;
    sv_tool_input.fill_opacity = 0.5f;
    Run("editErase");
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Clear pixels");
    sv_link_t *link = Links(sv_current_snapshot).at(0);
    EXPECT_EQ(link->row_kernel, SV_KernelEraseToClear);
    EXPECT_EQ(link->flags, 0x20800);
    // The opacity is passed to the kernel in Q14, where 16384 is one: 0.5 * 16384 = 8192.
    EXPECT_EQ(*(const int16_t *)link->parameters, 8192);

    sv_current_snapshot->layersById[id]->flags |= LAYER_PIXEL_LOCK;
    // The count is taken before three commands that must all be refused, and none of them may add
    // a step.
    size_t steps = Chain().size();
    Run("setPixel 3 4");
    Run("editErase");
    Run("editPaint");
    EXPECT_EQ(cf.messages.back(), u"You can't edit a locked layer");
    EXPECT_EQ(Chain().size(), steps);
    sv_current_snapshot->layersById[id]->flags &= ~LAYER_PIXEL_LOCK;
    // The pixel set below lies above the selected 8 by 8 area, so the selection is dropped first.
    Deselect();

    // Coordinates are rounded down, not towards zero: 3.7 gives 3 and -4.2 gives -5. That makes
    // the bounds 3 to 4 and -5 to -4.
    Run("setPixel 3.7 -4.2");
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Pixel tool");
    // The command puts the pencil down and lifts it again, so no stroke stays open.
    EXPECT_EQ(sv_tool_state.pencil_active, 0);
    auto pixels = Links(sv_current_snapshot);
    ASSERT_EQ(pixels.size(), 1u);  // one pixel, where the pencil was put down
    EXPECT_EQ(pixels[0]->layer_id, id);
    EXPECT_EQ(std::vector<int32_t>(pixels[0]->bounds, pixels[0]->bounds + 4), (std::vector<int32_t>{3, -5, 4, -4}));
}

TEST_F(CommandTest, JuliaSetLayer) {
    // Fractions on both axes, one of them negative, show which way the origin is rounded.
    sv.view_position[0] = 10.5f;
    sv.view_position[1] = -3.25f;
    Run("drawJuliaSet");
    EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), u"Julia set");
    layer_t *layer = sv_current_snapshot->layersById[sv_current_snapshot->layerOrder[0]];
    EXPECT_EQ(std::u16string(layer->wname), u"Julia Set");
    sv_link_t *link = Links(sv_current_snapshot).at(0);
    EXPECT_EQ(link->row_kernel, SV_KernelJulia);
    EXPECT_EQ(link->flags, SV_LINK_NO_SELECTION);
    // The corner is the view position rounded down, (10, -4), and the picture is 1200 wide and
    // high: 10 + 1200 = 1210 and -4 + 1200 = 1196.
    int32_t want[4] = {10, -4, 1210, 1196};
    EXPECT_EQ(std::vector<int32_t>(link->bounds, link->bounds + 4), std::vector<int32_t>(want, want + 4));
    const float *p = (const float *)link->parameters;
    EXPECT_FLOAT_EQ(p[2], 1200.0f);
    EXPECT_FLOAT_EQ(p[3], 1200.0f);

    // Fills the document to the limit so that the next command must refuse. The layer count is
    // read through the snapshot each time, so layers already present are included.
    while (sv_current_snapshot->layerCount < SV_USER_LAYER_LIMIT) {
        AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    }
    size_t steps = Chain().size();
    EXPECT_EQ(Run("drawJuliaSet 10 10"), "Too many layers (maximum layers: 254)\n");
    // The refusal has to come before a step is made, or an empty step would stay in the history.
    EXPECT_EQ(Chain().size(), steps);
}

TEST_F(CommandTest, IdentityAdjustmentsLeavePixelsUnchanged) {
    PaintedLayer(0, 0, 16, 16);
    Run(".adjustActive");
    // Premultiplied pixels: opaque, half transparent, clear, dark.
    const int16_t pixels[16] = {16384, 8192, 0, 16384, 4000, 2000, 1000, 8192,
                                0,     0,    0, 0,     1,    2,    3,    16384};
    // The last line turns the hue by a full 360 degrees, which must come to the same as no turn.
    for (const char *line : {".adjustValue 0 1", ".adjustColor 0 0 0 1 0", ".adjustAlpha 0 1", ".adjustColor 0 0 360"}) {
        Run(line);
        auto links = AdjustLinks();
        ASSERT_EQ(links.size(), 1u) << line;
        // The kernel gets separate buffers for the row and its source. Both are filled anew for
        // each command, so no result feeds into the next.
        int16_t row[16], source[16];
        memcpy(row, pixels, sizeof(row));
        memcpy(source, pixels, sizeof(source));
        sv_row_job_t job;
        // Clears the job fields that are not set below, which would otherwise hold stack contents.
        memset(&job, 0, sizeof(job));
        job.row = row;
        job.source = source;
        // Counted in pixels: 4 pixels of 4 channels are the 16 values of the arrays.
        job.width = 4;
        job.sample_size = 1;
        // Called directly with the parameters the command produced, so command and kernel are
        // tested together without any tiles.
        SV_KernelAdjust(&job, links[0]->parameters);
        // 12 is the length of ".adjustColor", so both colour lines match whatever arguments
        // follow.
        if (strncmp(line, ".adjustColor", 12) != 0) {
            EXPECT_EQ(std::vector<int16_t>(row, row + 16), std::vector<int16_t>(pixels, pixels + 16)) << line;
            continue;
        }
        // The colour balance goes through YCbCr and back: it may move a
        // channel by a few Q14 units, never by an 8-bit step, and keeps alpha.
        for (int i = 0; i < 16; i++) {
            // An 8-bit step is 16384 / 255, about 64 units, so the limit of 8 is an eighth of it.
            EXPECT_LE(abs(row[i] - pixels[i]), 8) << line << " value " << i;
            // Values 3, 7, 11 and 15 are the alphas of the four pixels and must be exact.
            if (i % 4 == 3) {
                EXPECT_EQ(row[i], pixels[i]) << line;
            }
        }
    }
    Run(".adjustRollback");
}
