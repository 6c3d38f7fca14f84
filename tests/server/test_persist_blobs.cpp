// The document's blobs on their own: the head and snapshot texts and the
// tile blobs, written and read back without the storage thread, and the
// readers' answers to damaged or hand-edited blobs.
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/sv_file.h"
#include "tests/common/test_env.h"
#include "tests/server/engine_fixture.h"
#include "utilities/blend.h"
#include "utilities/hash.h"
#include "utilities/im_pixel.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"

namespace {

// The callback is a plain function pointer, so a lambda given to it may capture nothing and takes
// its data through arg. The captured text is copied before Mem_Free lets go of it, and a null text
// becomes an empty string, so callers can search the result without a check.
std::string Capture(int (*run)(void *), void *arg, int *result) {
    Print_BeginCapture();
    *result = run(arg);
    char *text = Print_EndCapture();
    std::string out = text ? text : "";
    if (text) {
        Mem_Free(text);
    }
    return out;
}

// The helpers change the global sv table directly: one kind prepares an entry, Parse feeds bytes
// to the reader for that entry, and Write runs the writer for a blob. A test must prepare the
// entry first, since the reader takes the kind of blob from the table and not from a parameter.
class BlobTest : public EngineTest {
  public:
    // Frees the model's head registration so that a head reader can run
    // on a table reset as start-up resets it.
    void ResetForHead() {
        // The head is unlinked by hand, so mapped_blobs has to be lowered by hand too, or the
        // count would include a blob that is no longer linked. After the reset, entry 0 is rebuilt
        // as a written head with one reference; its loaded pointer is left for the reader to set.
        SV_UnlinkBlob(&sv_head);
        sv.mapped_blobs--;
        SV_ResetToc(0);
        sv.toc[0].type = BLOB_HEAD;
        sv.toc[0].refcount = 1;
        sv.toc[0].serial = sv.blob_serial++;
        sv.toc[0].flags = TOC_WRITTEN;
    }
    int32_t NewSnapEntry() {
        // The serial comes from the shared counter, which moves on with each use, so an entry made
        // here does not repeat the serial of an earlier one. A reply is matched by id and serial
        // together.
        int32_t id = SV_AllocTocEntry();
        sv.toc[id].type = BLOB_SNAP;
        sv.toc[id].refcount = 1;
        sv.toc[id].serial = sv.blob_serial++;
        return id;
    }
    int32_t NewStoredNode() {
        int32_t id = SV_CreateNode(N_STATE_STORED, 1, 0, 9);
        // The flag is added with an OR, so whatever flags SV_CreateNode gave the entry are kept.
        sv.toc[id].flags |= TOC_WRITTEN;
        return id;
    }
    // Hands bytes to the parse stage as a READ reply would; returns the
    // printed text, the result in *ok.
    std::string Parse(int32_t id, const std::string &bytes, int *ok) {
        // Capture takes no capturing lambda, so the id and a pointer to the bytes travel in this
        // struct. It lives on the stack, which is enough because Capture has finished with it when
        // it returns.
        struct Args {
            int32_t id;
            const std::string *bytes;
        } args = {id, &bytes};
        return Capture(
            [](void *p) {
                Args *a = (Args *)p;
                // The serial is read from the table at the moment of the call, so the reply counts
                // as current. With an older serial the reader would drop the bytes and still
                // answer 1, and a test would see success with nothing loaded.
                return SV_ParseBlobData(a->id, sv.toc[a->id].serial, (int32_t)a->bytes->size(), a->bytes->data());
            },
            &args, ok);
    }
    // The added zero is part of the blob: the text readers want it inside the counted size, and
    // the terminator that std::string keeps for itself is not counted by size(). Tests of a
    // missing terminator pass their string to Parse without this helper.
    std::string Text(const char *text) { return std::string(text) + '\0'; }
    std::string Write(blob_t *blob, int *compression) {
        msg_t msg;
        // The message takes its memory from sv.heap. The writer is then looked up by type minus
        // one, so the blob's type must be at least 1, and what the writer returns is the
        // compression the caller checks.
        Msg_Init(&msg, sv.heap);
        *compression = sv_blob_writers[blob->type - 1](&msg, blob);
        // The bytes are copied out while the message still owns them; Free then runs with
        // heap_lock held. Reading msg.data after that would read freed memory.
        std::string out((const char *)msg.data, (size_t)msg.length);
        Spin_Lock(&heap_lock);
        Free(msg.data);
        Spin_Unlock(&heap_lock);
        return out;
    }
};

// The bracket is left open on purpose of the format: a test adds its own lines and then the
// closing bracket. As it stands this text would be refused for its missing end.
const char *SNAP_BASE = "snap {\n\ttime 5\n";

TEST_F(BlobTest, HeadOfANewDocumentIsWrittenByteForByte) {
    // The cap and the added layer are set before writing, so the text shows both. The table then
    // holds the head (0), the step (1) and one tree for each of two layers (2 and 3). Their boxes
    // read 128 128 0 0, a minimum above the maximum, which is the empty box. The spaces after
    // FIRST are part of the expected bytes.
    sv.snapshot_cap = 30;
    AddLayer(sv_current_snapshot, LAYER_VISIBLE);
    int compression;
    std::string head = Write(&sv_head, &compression);
    EXPECT_EQ(compression, 5);
    EXPECT_EQ(head, Text("head version 20 {\n\tsnapshotCap     30\n\tcurrent          1\n\troot             1\n"
                         "\tT 0 1 H\n\tT 1 1 S 0 FIRST  \n\tT 2 1 L 1 128 128 0 0\n\tT 3 1 L 2 128 128 0 0\n}\n"));
}

TEST_F(BlobTest, HeadReadsBackWithLinksSerialsAndFreeList) {
    // The text lists ids 0, 3, 5, 6, 7, 8 and 9 and leaves gaps at 1, 2 and 4, so the reader has
    // to place entries by id and not by the order of lines. Entry 9 has no references and is still
    // accepted, while a tile with a count of 0 is refused.
    ResetForHead();
    int ok;
    std::string out = Parse(0,
                            Text("head version 20 {\n\tsnapshotCap 12\n\tcurrent 5\n\troot 3\n\tT 0 1 H\n"
                                 "\tT 3 1 S 0 FIRST \n\tT 5 1 S 3 FIRST TEMP  \n\tT 6 2 L 2 0 0 128 128\n"
                                 "\tT 7 1 NL 2 1 1 2 2\n\tT 8 1 N 2 6 0 0 7 0 0 128 128\n\tT 9 0 P\n}\n"),
                            &ok);
    ASSERT_EQ(ok, 1) << out;
    EXPECT_EQ(sv.snapshot_cap, 12);
    EXPECT_EQ(sv.current_snapshot_id, 5);
    EXPECT_EQ(sv.root_snapshot_id, 3);
    EXPECT_EQ(sv.toc[5].snap_flags, SNAP_FIRST | SNAP_TEMP);
    EXPECT_EQ(sv.toc[5].prev, 3);
    // The text gives a step its back pointer alone, as in "T 5 1 S 3". The forward link from 3 to
    // 5 is worked out by the reader.
    EXPECT_EQ(sv.toc[3].next, 5);
    EXPECT_EQ(sv.toc[6].type, BLOB_NODE);
    EXPECT_EQ(sv.toc[6].refcount, 2);
    EXPECT_EQ(sv.toc[7].children[0], 0);
    // The four numbers after the layer of an N line are its children, in order: "N 2 6 0 0 7" puts
    // 6 in child 0 and 7 in child 3, and 0 stands for no child.
    EXPECT_EQ(sv.toc[8].children[0], 6);
    EXPECT_EQ(sv.toc[8].children[3], 7);
    EXPECT_EQ(sv.toc[9].type, BLOB_PIC);
    EXPECT_EQ(sv.toc[0].loaded, &sv_head);
    // Serials in id order; every unlisted entry is free.
    EXPECT_LT(sv.toc[3].serial, sv.toc[5].serial);
    int32_t free_count = 0;
    // The free list is a ring with sv.toc_free as its anchor, so the walk ends on coming back to
    // the anchor and not on a null pointer. Seven entries are listed in the text, hence toc_count
    // - 7 free ones.
    for (toc_entry_t *e = sv.toc_free.free_next; e != &sv.toc_free; e = e->free_next) {
        EXPECT_EQ(e->type, BLOB_NULL);
        free_count++;
    }
    EXPECT_EQ(free_count, sv.toc_count - 7);
}

// The expected text is a fragment looked for in the printed output, so a case names the id and
// line just where the place of the error matters.
struct Rejection {
    const char *text;
    const char *expected;
};

TEST_F(BlobTest, HeadReaderRejectsDamage) {
    const Rejection cases[] = {
        {"heap version 20 {\n}\n", "File is corrupt (id:0, HEAD, line:1): expected \"head\" got \"heap\""},
        {"head version x {\n}\n", "expected file-version got \"x\""},
        {"head version 9 {\n}\n", "This file is too old to be compatible with this version of Corvella"},
        {"head version 21 {\n}\n", "Please download the latest version of Corvella to open this file"},
        {"head version 20 {\n\tcurrent 1\n", "File is corrupt (id:0, HEAD, line:3): Unexpected end of head bracket"},
        {"head version 20 {\n\tfoo 1\n}\n", "(id:0, HEAD, line:2): Unknown head token \"foo\""},
        {"head version 20 {\nT x\n}\n", "Expected toc ID"},
        {"head version 20 {\nT 2000000000 1 H\n}\n", "Bad blob id: 2000000000"},
        {"head version 20 {\nT 99999999 1 L 1 0 0 1 1\n}\n", "Bad blob id: 99999999"},
        {"head version 20 {\nT 0 1 H\nT 1 1 S 0 FIRST\nT 1 1 S 0\n}\n", "(id:0, HEAD, line:4): Bad blob id: 1"},
        // A blob listed twice, the head itself or a tile as a step.
        {"head version 20 {\nT 0 1 H\nT 0 1 H\n}\n", "(id:0, HEAD, line:3): Bad blob id: 0"},
        {"head version 20 {\nT 0 1 H\nT 2 1 L 1 0 0 1 1\nT 2 1 S 0\n}\n", "(id:0, HEAD, line:4): Bad blob id: 2"},
        {"head version 20 {\nT 0 1 H\nT 1 1 S 0 FIRST OLD\n}\n", "Unknown snapshot flag \"OLD\""},
        {"head version 20 {\nT 0 1 H\nT 2 1 Q\n}\n", "Unknown blob type \"Q\""},
        {"head version 20 {\nT 0 1 S 0\n}\n", "Unknown blob type \"S\""},
        {"head version 20 {\nT 0 1 H\nT 2 0 L 1 0 0 1 1\n}\n", "(id:0, HEAD, line:3): Bad reference counter: 0"},
        {"head version 20 {\nT 0 1 H\nT 2 1 L 0 0 0 1 1\n}\n", "layer index out of range: 0"},
        {"head version 20 {\nT 0 1 H\nT 2 1 L 1 0 0 129 1\n}\n", "Bad content box (129)"},
        {"head version 20 {\nroot 2\ncurrent 2\nT 0 1 H\nT 3 1 S 0 FIRST\n}\n", "Bad root snapshot (2)"},
    };
    for (const Rejection &c : cases) {
        SCOPED_TRACE(c.text);
        // The cases use the same low ids again, and an id listed twice is itself an error, so the
        // table is reset before each text. Without that, entries left by one case could change the
        // answer to the next.
        ResetForHead();
        // The catcher has to exist before Parse runs. Damage in a file is expected in the printed
        // text, and the empty Take() below checks that it was not also raised as a report.
        ReportCatcher catcher;
        int ok;
        std::string out = Parse(0, Text(c.text), &ok);
        EXPECT_EQ(ok, 0);
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        EXPECT_TRUE(catcher.Take().empty());
    }
}

// A step whose back pointer fits no history (it names a tile, itself, or a
// step another one follows already: a fork) does not refuse the head: it
// stays outside the history, which goes to the current step, and the open
// leaves it out and says so.
TEST_F(BlobTest, AStepThatFollowsNoStepOfTheHistoryStaysOutside) {
    const struct {
        const char *text;
        int32_t outside;
        std::vector<int32_t> history;
    } cases[] = {
        {"head version 20 {\nroot 1\ncurrent 1\nT 0 1 H\nT 1 1 S 0 FIRST\nT 2 1 L 1 0 0 1 1\nT 3 1 S 2\n}\n", 3, {1}},
        {"head version 20 {\nroot 1\ncurrent 1\nT 0 1 H\nT 1 1 S 0 FIRST\nT 3 1 S 3\n}\n", 3, {1}},
        // A fork: the way to the current step is the history, whichever id
        // is the lower.
        {"head version 20 {\nroot 1\ncurrent 4\nT 0 1 H\nT 1 1 S 0 FIRST\nT 3 1 S 1\nT 4 1 S 1\n}\n", 3, {1, 4}},
        {"head version 20 {\nroot 1\ncurrent 3\nT 0 1 H\nT 1 1 S 0 FIRST\nT 3 1 S 1\nT 4 1 S 1\n}\n", 4, {1, 3}},
    };
    // In the fork cases both 3 and 4 name 1 as the step before. With current 4 the way back is 4,
    // 1, so 3 stays outside; with current 3 it is 3, 1, and 4 stays outside. The head reads in
    // both, and the message names the step left out.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ResetForHead();
        ReportCatcher catcher;
        int ok;
        std::string out = Parse(0, Text(c.text), &ok);
        ASSERT_EQ(ok, 1) << out;
        EXPECT_NE(out.find("(blob " + std::to_string(c.outside) + ") does not follow the one before it"),
                  std::string::npos)
            << out;
        std::vector<int32_t> history;
        // The walk goes from the root over the forward links until an id of 0. The limit of ten
        // steps is there for a failing run: links that form a ring would give a wrong list to
        // compare instead of a loop without end.
        for (int32_t id = sv.root_snapshot_id; id > 0 && history.size() < 10; id = sv.toc[id].next) {
            history.push_back(id);
        }
        EXPECT_EQ(history, c.history);
        EXPECT_TRUE(catcher.Take().empty());
    }
}

TEST_F(BlobTest, TextBlobsAreCheckedBeforeTheTokenizer) {
    // Three texts go to one entry in turn: a character 0x07 with a proper terminator, a sound text
    // without the terminator, and no bytes at all. The empty one gives the same message as the
    // second, so the size must be looked at before the last byte is.
    int32_t id = NewSnapEntry();
    ReportCatcher catcher;
    int ok;
    std::string out = Parse(id, std::string("snap {\x07}\n") + '\0', &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find("File is corrupt (id:" + std::to_string(id) + ", SNAP, line:1): Text contains illegal character (0x07)"),
              std::string::npos)
        << out;
    out = Parse(id, "snap {\n}\n", &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find("Text data is not zero-terminated"), std::string::npos) << out;
    out = Parse(id, "", &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find("Text data is not zero-terminated"), std::string::npos) << out;
    EXPECT_TRUE(catcher.Take().empty());
}

TEST_F(BlobTest, SnapshotReaderClampsAndDefaults) {
    // Values out of range are pulled to the nearest bound and do not refuse the step: a resolution
    // of 12000 becomes 9600 and a perspectiveCount of 7 becomes 3. The bookmark holds nested
    // brackets, which must be passed over as a pair, since the text and the layer after it are
    // still expected to read.
    int32_t id = NewSnapEntry();
    std::string text = std::string(SNAP_BASE) +
                       "\tresolution 12000\n\tviewFlip 0\n\tviewFlop 3\n\tgridSize 0\n\tgridSubdiv 0\n"
                       "\tperspectiveCount 7\n\tthumbnail abc\n\tboardHSL 1 2 3\n\tbookmark { a b { c } }\n"
                       "\ttext Hello\n\tlayer 1 {\n\t\ttype RASTER\n\t\tflags BACKGROUND VISIBLE ALPHA_LOCK\n"
                       "\t\tcolor 1 2 3\n\t\tgroup 1\n\t\troot " +
                       std::to_string(background->root) + "\n\t}\n}\n";
    int ok;
    std::string out = Parse(id, Text(text.c_str()), &ok);
    ASSERT_EQ(ok, 1) << out;
    snapshot_t *s = SV_GetSnapshot(id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->time, 5);
    EXPECT_EQ(s->resolution, 9600);
    // The flip values end up as -1 or 1: 0 is read as -1 and 3 as 1. Code that multiplies by them
    // can then not get a zero from a file.
    EXPECT_EQ(s->viewFlip, -1.0f);
    EXPECT_EQ(s->viewFlop, 1.0f);
    EXPECT_DOUBLE_EQ(s->gridSize, 0.1);
    EXPECT_EQ(s->gridSubdiv, 1);
    EXPECT_EQ(s->perspectiveCount, 3);
    // The perspectiveCount line alone marks the perspective as set. Symmetry and frame have no
    // line in this text, so their marks stay 0 and the frame keeps its empty minimum.
    EXPECT_EQ(s->perspectiveSet, 1);
    EXPECT_EQ(s->symmetrySet, 0);
    EXPECT_EQ(s->frameSet, 0);
    EXPECT_EQ(s->frameMins[0], SV_EMPTY_MIN);
    EXPECT_EQ(s->unit, UNIT_PIXEL);
    EXPECT_EQ(std::u16string(s->wtext), u"Hello");
    layer_t *layer = s->layersById[1];
    ASSERT_NE(layer, nullptr);
    // A missing opacity reads as 0, which is fully clear, and not as 1. ALPHA_LOCK in the text
    // sets two flags, the lock and the mark that it was loaded.
    EXPECT_EQ(layer->opacity, 0.0f);  // no opacity line
    EXPECT_EQ(layer->flags, LAYER_BACKGROUND | LAYER_VISIBLE | LAYER_ALPHA_LOCK | LAYER_LOADED_ALPHA_LOCK);

    // The other end of the range needs a step of its own, as one text holds one resolution: 0
    // becomes 1. This layer also has no type line, and the step still reads.
    int32_t low = NewSnapEntry();
    text = std::string(SNAP_BASE) + "\tresolution 0\n\tlayer 1 {\n\t\tflags BACKGROUND\n\t\tgroup 1\n\t\troot " +
           std::to_string(background->root) + "\n\t}\n}\n";
    out = Parse(low, Text(text.c_str()), &ok);
    ASSERT_EQ(ok, 1) << out;
    EXPECT_EQ(SV_GetSnapshot(low)->resolution, 1);
}

TEST_F(BlobTest, SnapshotReaderRejectsDamage) {
    std::string root = std::to_string(background->root);
    std::string layer = "\tlayer 1 {\n\t\tgroup 1\n\t\troot " + root + "\n";
    std::string other = "\tlayer 2 {\n\t\tgroup 2\n\t\troot " + root + "\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"snip {\n}\n", "SNAP, line:1): expected \"snap\" got \"snip\""},
        {"snap\n[\n}\n", "SNAP, line:2): expected \"{\" got \"[\""},
        {"snap {\n\ttime 1\n", "SNAP, line:3): Unexpected end of snapshot bracket"},
        {"snap {\n\tcolour 1\n}\n", "SNAP, line:2): Unknown token \"colour\""},
        {"snap {\n\tunit FEET\n}\n", "Unknown unit type \"FEET\""},
        {"snap {\n\tgridStyle DOTS\n}\n", "Unknown grid style \"DOTS\""},
        {"snap {\n\tguide DIAGONAL 5\n}\n", "Unknown guide type \"DIAGONAL\""},
        {"snap {\n\tbookmark x\n}\n", "expected \"{\" got \"x\""},
        {"snap {\n\tlayer\n}\n", "missing index after layer token"},
        {"snap {\n\tlayer 0 {\n\t}\n}\n", "layer index out of range: 0"},
        {"snap {\n\tlayer 256 {\n\t}\n}\n", "layer index out of range: 256"},
        {"snap {\n\tlayer -1 {\n\t}\n}\n", "layer index out of range"},
        {"snap {\n\tlayer 1 x\n}\n", "expected \"{\" got \"x\""},
        {"snap {\n" + layer + "\t\ttype VECTOR\n\t}\n}\n", "Unknown layer type \"VECTOR\""},
        {"snap {\n" + layer + "\t\tflags VISIBLE SHINY\n\t}\n}\n", "Unknown layer flag \"SHINY\""},
        {"snap {\n" + layer + "\t\tblend FANCY\n\t}\n}\n", "Unknown layer blend type \"FANCY\""},
        {"snap {\n" + layer + "\t\tblend MASK\n\t}\n}\n", "Unknown layer blend type \"MASK\""},
        {"snap {\n" + layer + "\t\tsize 3\n\t}\n}\n", "SNAP, line:5): Unknown layer token \"size\""},
        {"snap {\n" + layer, "Unexpected end of layer bracket"},
        // The frame and the compositor take the bottom layer for the background.
        {"snap {\n" + layer + "\t\tflags BACKGROUND\n\t}\n" + other + "\t}\n}\n",
         "SNAP, line:11): Background layer is not at the bottom (layer 1)"},
        {"snap {\n" + layer + "\t\tflags BACKGROUND\n\t}\n" + other + "\t\tflags BACKGROUND\n\t}\n}\n",
         "Background layer is not at the bottom (layer 1)"},
        {"snap {\n" + layer + "\t}\n}\n", "Background layer is not at the bottom (layer 1)"},
        // A layer named twice is let go of, but the step still does not read.
        {"snap {\n" + layer + "\t}\n" + layer + "\t}\n}\n", "Background layer is not at the bottom (layer 1)"},
        {"snap {\n\ttime 1\n}\n", "SNAP, line:3): Snapshot without a background layer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        int32_t id = NewSnapEntry();
        ReportCatcher catcher;
        int ok;
        // The count is taken before Parse because a step can let go of a reference and be refused
        // later. The second layer here, for instance, names the tree of layer 1, which by itself
        // would be let go of. After a refusal the count must stand where it was.
        const int32_t let_go = sv.cut_layers;
        std::string out = Parse(id, Text(c.first.c_str()), &ok);
        EXPECT_EQ(ok, 0);
        EXPECT_NE(out.find(c.second), std::string::npos) << out;
        EXPECT_TRUE(catcher.Take().empty());
        EXPECT_EQ(sv.cut_layers, let_go) << "a step that does not read names nothing it let go of";
    }
}

// A reference of a step to one of its layers that cannot be followed is let
// go alone, and the step reads: a root that is no tree of the layer leaves
// it clear on an empty tree of its own, a group that names no layer leaves
// it in none, and a layer named twice is read once.
TEST_F(BlobTest, SnapshotReaderLetsGoOfABadLayerReference) {
    const std::string root = std::to_string(background->root);
    const std::string bottom = "\tlayer 1 {\n\t\tflags BACKGROUND\n\t\tgroup 1\n\t\troot " + root + "\n\t}\n";
    // The layer built here is placed before the bottom one in the text and so lies above it. Its
    // group is its own number, 2, which means that it is in no group, so the root is the one
    // reference under test.
    auto above = [](const std::string &root_line) {
        return "\tlayer 2 {\n\t\tflags VISIBLE\n\t\tgroup 2\n\t\troot " + root_line + "\n\t}\n";
    };
    enum Kept { CLEAR_ABOVE, IN_NO_GROUP, READ_ONCE };
    const struct {
        const char *name;
        std::string text;
        Kept kept;
    } cases[] = {
        {"a root of 0", "snap {\n" + above("0") + bottom + "}\n", CLEAR_ABOVE},
        {"a root that names a step", "snap {\n" + above("1") + bottom + "}\n", CLEAR_ABOVE},
        {"a root no blob has", "snap {\n" + above("99999") + bottom + "}\n", CLEAR_ABOVE},
        {"a root of another layer", "snap {\n" + above(root) + bottom + "}\n", CLEAR_ABOVE},
        {"a group that names no layer",
         "snap {\n\tlayer 1 {\n\t\tflags BACKGROUND\n\t\tgroup 7\n\t\troot " + root + "\n\t}\n}\n", IN_NO_GROUP},
        {"a layer named twice",
         "snap {\n" + bottom + "\tlayer 1 {\n\t\tflags VISIBLE\n\t\tgroup 9\n\t\troot 77\n\t}\n}\n", READ_ONCE},
    };
    // One case uses 1 as a root in order to name a step. It tests that just as long as entry 1 is
    // a snapshot, so this is checked first.
    ASSERT_EQ(sv.toc[1].type, BLOB_SNAP);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t let_go = sv.cut_layers;
        int32_t id = NewSnapEntry();
        int ok;
        std::string out = Parse(id, Text(c.text.c_str()), &ok);
        ASSERT_EQ(ok, 1) << out;
        // One reference is let go in each case. The layer named twice has a bad group and a bad
        // root in its second block as well, yet it counts once, because the block is dropped as a
        // whole.
        EXPECT_EQ(sv.cut_layers, let_go + 1);
        EXPECT_NE(out.find("that reference is let go"), std::string::npos) << out;
        const snapshot_t *s = SV_GetSnapshot(id);
        ASSERT_NE(s, nullptr);
        // Index 0 of layerOrder is the top layer: layer 2 in the cases with a layer above, and
        // otherwise the background itself.
        const layer_t *first = s->layersById[s->layerOrder[0]];
        switch (c.kept) {
        case CLEAR_ABOVE: {
            ASSERT_EQ(s->layerCount, 2);
            // The replacement must be a tree that belongs to layer 2 alone: a new root at depth 0,
            // with one reference and an empty box. Sharing the background's tree would let work on
            // one layer show in the other, so that root is checked to be untouched.
            const toc_entry_t *tree = &sv.toc[first->root];
            EXPECT_NE(first->root, background->root);
            EXPECT_EQ(tree->type, BLOB_NODE);
            EXPECT_EQ(tree->layer_id, 2);
            EXPECT_EQ(tree->depth, 0);
            EXPECT_EQ(tree->refcount, 1);
            EXPECT_TRUE(SV_IsEmptyBox(tree->box));
            EXPECT_EQ(s->layersById[1]->root, background->root);
            break;
        }
        // A group equal to the layer's own number means no group, so the unknown 7 is turned into
        // 1.
        case IN_NO_GROUP: EXPECT_EQ(first->group, 1); break;
        case READ_ONCE:
            ASSERT_EQ(s->layerCount, 1);
            EXPECT_EQ(first->flags, LAYER_BACKGROUND);
            EXPECT_EQ(first->root, background->root);
            break;
        }
    }
}

TEST_F(BlobTest, SnapshotWithMoreThan255LayersIsRefused) {
    // The indices 1 to 255 are used up by the loop, and 256 would be refused as out of range. The
    // 256th block therefore repeats 255, and the message shows that the limit on blocks is met
    // before the repeat is let go of.
    std::string text = "snap {\n";
    for (int i = 1; i <= 255; i++) {
        text += "\tlayer " + std::to_string(i) + " {\n\t\tgroup " + std::to_string(i) + "\n\t}\n";
    }
    text += "\tlayer 255 {\n\t}\n}\n";
    int32_t id = NewSnapEntry();
    ReportCatcher catcher;
    int ok;
    std::string out = Parse(id, Text(text.c_str()), &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find("layer overflow"), std::string::npos) << out;
}

// ---- NODE blobs ---------------------------------------------------------------

std::string NodeBytes(int coding, int channels, int32_t x0, int32_t y0, int32_t w, int32_t h, const uint8_t clear[4],
                      const std::vector<uint8_t> &samples) {
    // The header is 57 bytes: mark, version, coding, bit depth and channel count in bytes 0 to 4,
    // the rectangle as four 32-bit numbers from byte 5, the clear colour from byte 21, and zeros
    // after that. The sample count is not checked against the rectangle, so that a test can build
    // a blob that is too short.
    std::string b(57, '\0');
    b[0] = 0x4E;
    b[1] = 1;
    b[2] = (char)coding;
    b[3] = 8;
    b[4] = (char)channels;
    int32_t f[4] = {x0, y0, w, h};
    memcpy(&b[5], f, 16);
    memcpy(&b[21], clear, 4);
    b.append((const char *)samples.data(), samples.size());
    return b;
}

// Makes a loaded node by hand, filled with one colour. Samples are four 16-bit values with 16384
// as one. The rectangle is half open and in tile coordinates, so a sample lies at y * pitch + 4 *
// x from the tile's start, not from the corner of the rectangle. Both table pointers, loaded and
// node, have to be set together.
sv_node_t *MakeNode(int32_t id, const int16_t clear[4], int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                    const int16_t color[4]) {
    sv_node_t *node = SV_AllocNode(id, clear, nullptr);
    sv_tile_t *tile = SV_AllocTile();
    node->surface = {tile->pixels, SV_TILE_PITCH, 4, x0, y0, x1, y1, tile};
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = x0; x < x1; x++) {
            memcpy(tile->pixels + y * SV_TILE_PITCH + 4 * x, color, 8);
        }
    }
    sv.toc[id].loaded = &node->header;
    sv.toc[id].node = node;
    // The content box the head keeps is the tile's rectangle, as work leaves
    // it, and the file's with it once the tile is written.
    if (x0 < x1 && y0 < y1) {
        const uint8_t box[4] = {(uint8_t)x0, (uint8_t)y0, (uint8_t)x1, (uint8_t)y1};
        memcpy(sv.toc[id].box, box, 4);
        memcpy(sv.toc[id].stored_box, box, 4);
    }
    return node;
}

TEST_F(BlobTest, NodeWriterStoresDifferencesOfTheContentRectangle) {
    int32_t id = NewStoredNode();
    // The clear colour and the samples go to 8 bits as (v * 255 + 8192) / 16384: 8192 gives 128,
    // 4096 gives 64 and 16384 gives 255. In a tile of one colour the first byte of each channel is
    // the value itself and the other 16383 differences are 0.
    const int16_t clear[4] = {16384, 16384, 16384, 16384};
    const int16_t color[4] = {8192, 4096, 0, 16384};
    sv_node_t *node = MakeNode(id, clear, 0, 0, 128, 128, color);
    int compression;
    std::string bytes = Write(&node->header, &compression);
    EXPECT_EQ(compression, 6);
    ASSERT_EQ(bytes.size(), 57u + 4u * 16384u);
    EXPECT_EQ((uint8_t)bytes[0], 0x4E);
    EXPECT_EQ((uint8_t)bytes[21], 255);
    const uint8_t first[4] = {128, 64, 0, 255};
    for (int c = 0; c < 4; c++) {
        const char *block = bytes.data() + 57 + c * 16384;
        EXPECT_EQ((uint8_t)block[0], first[c]) << c;
        for (int i = 1; i < 16384; i++) {
            ASSERT_EQ(block[i], 0) << c << " " << i;
        }
    }
    // One sample: (5,7)-(6,8).
    int32_t small = NewStoredNode();
    // The rectangle is stored as a corner and a size, so (5,7)-(6,8) becomes 5, 7, 1, 1. One
    // sample of four channels after the 57 bytes of header makes 61.
    const int16_t none[4] = {0, 0, 0, 0};
    node = MakeNode(small, none, 5, 7, 6, 8, color);
    bytes = Write(&node->header, &compression);
    ASSERT_EQ(bytes.size(), 61u);
    int32_t fields[4];
    memcpy(fields, bytes.data() + 5, 16);
    EXPECT_EQ(fields[0], 5);
    EXPECT_EQ(fields[1], 7);
    EXPECT_EQ(fields[2], 1);
    EXPECT_EQ(fields[3], 1);
}

// The stored bytes of a node, sample by sample as the format describes them:
// each channel's block holds the differences of its 8-bit values in row
// order, from samples clamped into premultiplied form.
std::string ExpectedNodeBytes(const sv_node_t *node) {
    const sv_surface_t &s = node->surface;
    int32_t w = s.x1 - s.x0, h = s.y1 - s.y0;
    std::vector<std::array<int16_t, 4>> samples;
    for (int32_t y = s.y0; y < s.y1; y++) {
        for (int32_t x = s.x0; x < s.x1; x++) {
            std::array<int16_t, 4> p;
            memcpy(p.data(), s.pixels + y * s.pitch + 4 * x, 8);
            // The order of the three steps matters: range first, then alpha, then the colours
            // against that alpha. The sample 200 10 10 100 becomes 100 10 10 100 in a transparent
            // tile, but keeps its 200 in an opaque one, where alpha has already been raised to
            // 16384.
            for (int16_t &c : p) {
                c = std::clamp<int16_t>(c, 0, 16384);
            }
            if (node->clear[3] > 0) {
                p[3] = 16384;
            }
            for (int c = 0; c < 3; c++) {
                p[c] = std::min(p[c], p[3]);
            }
            samples.push_back(p);
        }
    }
    std::string blocks(4 * samples.size(), '\0');
    for (int c = 0; c < 4; c++) {
        int previous = 0;
        for (size_t k = 0; k < samples.size(); k++) {
            int byte = (samples[k][c] * 255 + 8192) / 16384;
            // The difference is kept modulo 256, so no step between two bytes is lost: from 255
            // down to 0 is -255, stored as 1, and 255 + 1 wraps back to 0. The previous value
            // starts at 0 again for each channel.
            blocks[c * samples.size() + k] = (char)(uint8_t)(byte - previous);
            previous = byte;
        }
    }
    std::string header(57, '\0');
    const uint8_t lead[5] = {0x4E, 1, 1, 8, 4};
    memcpy(&header[0], lead, 5);
    const int32_t fields[4] = {s.x0, s.y0, w, h};
    memcpy(&header[5], fields, 16);
    for (int c = 0; c < 4; c++) {
        header[21 + c] = (char)(uint8_t)((node->clear[c] * 255 + 8192) / 16384);
    }
    return header + blocks;
}

// Tiles of noise in every position of the rectangle, with and without
// samples the writer has to clamp (in runs of eight, in short tails and
// alone), in transparent and opaque tiles.
TEST_F(BlobTest, NodeWriterGivesTheFormatsBytesForEverySample) {
    struct Case {
        const char *name;
        int opaque;
        int32_t x0, y0, x1, y1;
        int faults;  // samples set out of range
    } cases[] = {
        {"whole tile", 0, 0, 0, 128, 128, 0},
        {"whole opaque tile", 1, 0, 0, 128, 128, 0},
        {"odd rectangle", 0, 3, 5, 20, 9, 0},
        {"narrower than eight", 0, 60, 60, 67, 90, 0},
        {"faults", 0, 1, 0, 128, 128, 40},
        {"faults in an opaque tile", 1, 0, 2, 125, 128, 40},
        {"faults in a narrow rectangle", 0, 10, 10, 13, 30, 6},
    };
    // A fixed seed gives the same noise in each run, so a failure can be repeated. The state must
    // not be zero, since shifts and XORs would keep it at zero.
    uint64_t x = 0x2545F4914F6CDD1Dull;
    auto next = [&] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x;
    };
    for (const Case &c : cases) {
        int32_t id = NewStoredNode();
        const int16_t transparent[4] = {0, 0, 0, 0}, white[4] = {16384, 16384, 16384, 16384};
        const int16_t grey[4] = {100, 100, 100, 16384};
        sv_node_t *node = MakeNode(id, c.opaque ? white : transparent, c.x0, c.y0, c.x1, c.y1, grey);
        int16_t *pixels = node->surface.pixels;
        for (int32_t y = c.y0; y < c.y1; y++) {
            for (int32_t xx = c.x0; xx < c.x1; xx++) {
                int16_t *p = pixels + y * SV_TILE_PITCH + 4 * xx;
                // Alpha is drawn from 0 to 16384 and each colour from 0 to that alpha, so the
                // noise is valid premultiplied data. The writer has nothing to clamp until the
                // faults are put in.
                int16_t a = c.opaque ? 16384 : (int16_t)(next() % 16385);
                for (int k = 0; k < 3; k++) {
                    p[k] = a ? (int16_t)(next() % ((uint64_t)a + 1)) : 0;
                }
                p[3] = a;
            }
        }
        // In order: a negative colour, a colour above its alpha, an alpha above 16384, and a
        // sample that is sound in a transparent tile but not in an opaque one, where alpha must be
        // full.
        const int16_t faults[4][4] = {
            {-5, 10, 10, 100}, {200, 10, 10, 100}, {10, 10, 10, 17000}, {50, 50, 50, 9000}};
        // Two faults may land on the same sample, so the number of bad samples can be lower than
        // c.faults. For that reason the test asks below whether there was a report, not how many.
        for (int f = 0; f < c.faults; f++) {
            int32_t fx = c.x0 + (int32_t)(next() % (uint64_t)(c.x1 - c.x0));
            int32_t fy = c.y0 + (int32_t)(next() % (uint64_t)(c.y1 - c.y0));
            memcpy(pixels + fy * SV_TILE_PITCH + 4 * fx, faults[f % 4], 8);
        }
        std::string expected = ExpectedNodeBytes(node);
        int compression;
        ReportCatcher reports;
        std::string bytes = Write(&node->header, &compression);
        // Each clamped sample is a fault of the tile, reported.
        EXPECT_EQ(reports.Take().empty(), c.faults == 0) << c.name;
        ASSERT_EQ(bytes.size(), expected.size()) << c.name;
        // The first differing offset is searched for by hand so that a failure prints one number
        // instead of two whole tiles. The loop indexes both strings by one size, which the
        // assertion above has made equal.
        size_t first = 0;
        while (first < bytes.size() && bytes[first] == expected[first]) {
            first++;
        }
        EXPECT_EQ(first, bytes.size()) << c.name << ": first difference at byte " << first;
    }
}

TEST_F(BlobTest, NodeReadsBackAtEightBitPrecision) {
    int32_t id = NewStoredNode();
    const int16_t clear[4] = {0, 0, 0, 0};
    const int16_t color[4] = {8192, 100, 16384, 16384};
    sv_node_t *node = MakeNode(id, clear, 3, 4, 20, 30, color);
    int compression;
    std::string bytes = Write(&node->header, &compression);
    // Drop the object as unmapping does, then load the bytes.
    SV_FreeTile(node->surface.tile);
    // The tile is already freed, so the node must not point to it when the node object goes. The
    // table's two pointers are cleared after that, which leaves the entry as not loaded for Parse
    // to fill.
    node->surface.tile = nullptr;
    SV_FreeNodeObject(node);
    sv.toc[id].loaded = nullptr;
    sv.toc[id].node = nullptr;
    int ok;
    std::string out = Parse(id, bytes, &ok);
    ASSERT_EQ(ok, 1) << out;
    sv_node_t *back = sv.toc[id].node;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(sv.toc[id].n_state, N_STATE_LOADED);
    EXPECT_EQ(back->surface.x0, 3);
    EXPECT_EQ(back->surface.y1, 30);
    // The sample at (10,10) lies inside the stored rectangle (3,4)-(20,30). It is addressed from
    // the tile's start, which also checks that the reader put the rectangle back in its place.
    const int16_t *p = back->surface.pixels + 10 * SV_TILE_PITCH + 4 * 10;
    EXPECT_EQ(p[0], 8224);  // 8192 -> byte 128 -> 8224
    EXPECT_EQ(p[1], Q14_FROM_8[Q14_TO_8[100]]);
    EXPECT_EQ(p[2], 16384);
    EXPECT_EQ(p[3], 16384);
}

TEST_F(BlobTest, NodeLumaChromaAndAlphaOnly) {
    const uint8_t clear[4] = {0, 0, 0, 0};
    int32_t id = NewStoredNode();
    int ok;
    // With one sample the differences are the values themselves. Under coding 0 three bytes of 128
    // come back as three slightly different channels near 8224, the value of a plain 128, so the
    // bytes are converted and not taken as colours.
    std::string out = Parse(id, NodeBytes(0, 4, 0, 0, 1, 1, clear, {128, 128, 128, 255}), &ok);
    ASSERT_EQ(ok, 1) << out;
    const int16_t *p = sv.toc[id].node->surface.pixels;
    EXPECT_EQ(p[0], 8313);
    EXPECT_EQ(p[1], 8155);
    EXPECT_EQ(p[2], 8337);
    EXPECT_EQ(p[3], 16384);
    int32_t alpha = NewStoredNode();
    // With one channel the bytes are alpha and the colours read as 0. The second sample, at x 3
    // and y 2, has the difference 5 after 10, so its alpha is 15.
    out = Parse(alpha, NodeBytes(0, 1, 2, 2, 2, 1, clear, {10, 5}), &ok);
    ASSERT_EQ(ok, 1) << out;
    p = sv.toc[alpha].node->surface.pixels + 2 * SV_TILE_PITCH + 4 * 3;
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[3], Q14_FROM_8[15]);
}

TEST_F(BlobTest, NodeReaderRejectsDamage) {
    const uint8_t clear[4] = {0, 0, 0, 0};
    const uint8_t bad_clear[4] = {200, 0, 0, 100};
    std::string wrong_magic = NodeBytes(1, 4, 0, 0, 1, 1, clear, {0, 0, 0, 0});
    wrong_magic[0] = 'M';
    std::string wrong_version = NodeBytes(1, 4, 0, 0, 1, 1, clear, {0, 0, 0, 0});
    wrong_version[1] = 2;
    std::string wrong_depth = NodeBytes(1, 4, 0, 0, 1, 1, clear, {0, 0, 0, 0});
    wrong_depth[3] = 16;
    // Blobs refused for their header carry no samples, so the header must be judged before the
    // size of the data. The far edges are sums: 100 + 29 gives 129, one past the tile. In the bad
    // pixels a byte of 200 reads as 12850 and its alpha of 100 as 6425, and a premultiplied colour
    // may not exceed its alpha.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Empty blob (size is zero)"},
        {std::string(20, 'N'), "Too few pixels in node"},
        {wrong_magic, "Bad node magic (4D)"},
        {wrong_version, "Bad node version (2)"},
        {wrong_depth, "Funny bit depth (16)"},
        {NodeBytes(1, 3, 0, 0, 1, 1, clear, {}), "Funny number of channels (3)"},
        {NodeBytes(1, 4, 0, 0, 129, 1, clear, {}), "Funny width (129)"},
        {NodeBytes(1, 4, 0, 0, 1, 0, clear, {}), "Funny height (0)"},
        {NodeBytes(1, 4, -1, 0, 1, 1, clear, {}), "Funny min-x (-1)"},
        {NodeBytes(1, 4, 0, -5, 1, 1, clear, {}), "Funny min-y (-5)"},
        {NodeBytes(1, 4, 100, 0, 29, 1, clear, {}), "Funny max-x (129)"},
        {NodeBytes(1, 4, 0, 127, 1, 2, clear, {}), "Funny max-y (129)"},
        {NodeBytes(1, 4, 0, 0, 1, 1, bad_clear, {}), "Funny clear color"},
        {NodeBytes(1, 4, 0, 0, 1, 1, clear, {}), "Too few pixels in node"},
        {NodeBytes(1, 4, 0, 0, 1, 1, clear, {0, 0, 0}), "Too few pixels in node"},
        {NodeBytes(1, 4, 0, 0, 1, 1, clear, {200, 0, 0, 100}), "Bad pixels (12850 0 0 6425)"},
        {NodeBytes(1, 1, 0, 0, 1, 1, clear, {0}), "Bad type (1) or step (1)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        int32_t id = NewStoredNode();
        ReportCatcher catcher;
        int ok;
        std::string out = Parse(id, c.first, &ok);
        // Named, and nothing of it taken: the tile stands in, one sample.
        EXPECT_EQ(ok, 1);
        EXPECT_NE(out.find("File is corrupt (id:" + std::to_string(id) + ", NODE): " + c.second), std::string::npos)
            << out;
        EXPECT_NE(out.find("(blob " + std::to_string(id) + ") cannot be read"), std::string::npos) << out;
        ASSERT_NE(sv.toc[id].node, nullptr);
        EXPECT_EQ(sv.toc[id].node->surface.x1 * sv.toc[id].node->surface.y1, 1);
        EXPECT_TRUE(catcher.Take().empty());
    }
}

TEST_F(BlobTest, RepliesForFreedOrRenewedIdsAreDropped) {
    int32_t id = NewStoredNode();
    const uint8_t clear[4] = {0, 0, 0, 0};
    std::string bytes = NodeBytes(1, 4, 0, 0, 1, 1, clear, {0, 0, 0, 0});
    int32_t serial = sv.toc[id].serial;
    // An old serial is no error: the call answers 1 and leaves the entry unloaded. The same bytes
    // with the current serial then load, which shows that the serial alone made the difference.
    EXPECT_EQ(SV_ParseBlobData(id, serial - 1, (int32_t)bytes.size(), bytes.data()), 1);
    EXPECT_EQ(sv.toc[id].loaded, nullptr);
    EXPECT_EQ(SV_ParseBlobData(id, serial, (int32_t)bytes.size(), bytes.data()), 1);
    EXPECT_NE(sv.toc[id].loaded, nullptr);
    int ok;
    std::string out = Capture(
        [](void *) {
            // Parse cannot be used for this id, because it would look up the serial at sv.toc[1 <<
            // 20] itself. The reader has to refuse the id before it touches the table, and so it
            // can name the type just as UNKNOWN.
            static const char b[1] = {0};
            return SV_ParseBlobData(1 << 20, 0, 1, b);
        },
        nullptr, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find("File is corrupt (id:1048576, UNKNOWN): Blob ID out of bounds"), std::string::npos) << out;
}

}  // namespace

// The digests a frame's saves take side by side: each run's own, whatever
// the batch, after the helpers were stopped, and in a forked child, where no
// helper runs.
// A helper task of the test: the MD5 digest of one run, counted.
struct DigestTask {
    // This has to stay the first member: the run function gets a pointer to it and casts that back
    // to the whole DigestTask.
    sv_task_t task;
    const std::string *run;
    uint8_t digest[16];
    std::atomic<int> runs;
};

static void RunDigestTask(sv_task_t *task) {
    DigestTask *d = (DigestTask *)task;
    uint64_t low, high;
    MD5_Hash(&low, &high, d->run->data(), d->run->size());
    memcpy(d->digest, &low, 8);
    memcpy(d->digest + 8, &high, 8);
    // The count is atomic because the task may run on a helper thread. It is raised, not set, so
    // that a task run twice shows as 2.
    d->runs++;
}

TEST(HelperTasks, EveryTaskRunsOnceBesideTheCaller) {
    // The sizes lie around MD5's 64-byte blocks, with 55 as the longest run whose padding still
    // fits in one block, and go up to runs long enough to overlap in time. The size 64 is there
    // twice; the fill below depends on the index, so the two runs differ in content.
    const int32_t sizes[] = {0, 1, 63, 64, 65, 4096, 65593, 200000, 7, 131072, 55, 65536, 3, 100, 99999, 64, 1000};
    const int32_t n = (int32_t)(sizeof(sizes) / sizeof(sizes[0]));
    std::vector<std::string> runs;
    for (int32_t i = 0; i < n; i++) {
        std::string run((size_t)sizes[i], '\0');
        for (size_t k = 0; k < run.size(); k++) {
            run[k] = (char)(k * 31 + (size_t)i * 7);
        }
        runs.push_back(run);
    }
    // `count` tasks from run `first` on (round the list), added one by one
    // as the saver does and waited for in order, or all at once; more than
    // a batch holds waits for the first ones. The number of faults.
    auto check = [&](int32_t first, int32_t count, bool in_order) {
        // The list gets its full size at once, because SV_TaskAdd is handed addresses inside it
        // and growing it would move the tasks. The fields are set before the task is added, since
        // a helper may start on it straight away.
        std::vector<DigestTask> tasks((size_t)count);
        for (int32_t i = 0; i < count; i++) {
            tasks[(size_t)i].task.run = RunDigestTask;
            tasks[(size_t)i].run = &runs[(size_t)((first + i) % n)];
            tasks[(size_t)i].runs = 0;
            SV_TaskAdd(&tasks[(size_t)i].task);
        }
        int wrong = 0;
        for (int32_t i = 0; i < count && in_order; i++) {
            SV_TaskWait(&tasks[(size_t)i].task);
            wrong += tasks[(size_t)i].task.state != SV_TASK_DONE || tasks[(size_t)i].runs != 1;
        }
        // This must come before the digests are read and before the list goes out of scope. When
        // in_order is false nothing was waited for above, so it is this call that the finished
        // tasks depend on.
        SV_TasksEnd();
        for (const DigestTask &t : tasks) {
            uint64_t expected[2];
            MD5_Hash(&expected[0], &expected[1], t.run->data(), t.run->size());
            wrong += memcmp(t.digest, expected, 16) != 0 || t.runs != 1;
        }
        return wrong;
    };
    for (int round = 0; round < 2; round++) {
        for (int32_t count : {0, 1, 2, 5, 16, n, SV_SAVE_BATCH, SV_SAVE_BATCH + 9}) {
            // The starts are 0, 4, 8, 12 and 16. Those divisible by 8 wait for the tasks in order,
            // while 4 and 12 leave all the waiting to SV_TasksEnd.
            for (int32_t first = 0; first < n; first += 4) {
                EXPECT_EQ(check(first, count, first % 8 == 0), 0) << count << " from " << first;
            }
        }
        // Stopping at the end of a round makes the second round begin without helpers, so it shows
        // that tasks still run after a stop.
        SV_StopHelpers();
    }
    check(0, n, true);  // helpers running again when the child is made
    pid_t child = fork();
    if (child == 0) {
        // After fork the child has just the calling thread, so the tasks must be finished without
        // helpers. It leaves with _exit, which keeps it from running on into the rest of the tests
        // or flushing output buffers copied from the parent; the fault count reaches the parent as
        // the exit status.
        _exit(check(0, n, true) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    SV_StopHelpers();
}
