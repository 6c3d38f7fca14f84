// A damaged piece of a document costs that piece and nothing more: a
// reference between tiles that names no tile or one another place holds,
// header slots that cannot be read while the tables they named are whole,
// a tile found damaged while the document opens. Every step that does not
// hold the piece opens, the newest table that reads whole opens, and what
// the person is told names the piece, never an older save that did not
// open. The file is kept as it is each time.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/storage/se_zone.h"
#include "server/sv_composite_point.h"
#include "server/sv_database.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/server/damage_fixture.h"
#include "tests/server/paint_rect.h"
#include "tests/server/persist_fixture.h"
#include "tests/server/zone_fixture.h"
#include "utilities/hash.h"
#include "utilities/print.h"

namespace {

const int16_t kRed[4] = {12000, 0, 0, 16384};
const int16_t kBlue[4] = {0, 0, 12000, 16384};

int32_t LayerIdNamed(const snapshot_t *s, const char16_t *name) {
    for (int32_t i = 0; s != nullptr && i < s->layerCount; i++) {
        const layer_t *layer = s->layersById[s->layerOrder[i]];
        if (std::u16string(layer->wname) == name) {
            return layer->id;
        }
    }
    return 0;
}

// The stored tile under (x, y) of the layer's tree and its parent.
void LeafAt(int32_t root, int32_t x, int32_t y, int32_t *parent, int32_t *slot, int32_t *leaf) {
    int32_t key = SV_KeyFromPoint(x, y);
    *parent = 0;
    *slot = -1;
    *leaf = root;
    for (int32_t depth = 0; depth < SV_MAX_DEPTH && *leaf != 0; depth++) {
        int32_t child = (key >> (2 * depth)) & 3;
        *parent = *leaf;
        *slot = child;
        *leaf = sv.toc[*leaf].children[child];
    }
}

// Damage to a step's reference to one of its layers.
enum LayerDamage { ROOT_IS_A_STEP, ROOT_OF_ANOTHER_LAYER, GROUP_OF_NO_LAYER, LAYER_TWICE };

class AnyPiece : public DocDamage {
  public:
    // Five saved steps: the layers A and B, each added and then painted in
    // a tile of its own (A red at x 0, B blue at x 512); the steps from the
    // first.
    void TwoPaintedLayers(std::vector<int32_t> *chain) {
        unlink(path.c_str());
        ASSERT_EQ(Init(path, SV_INIT_CREATE, 1024, 256), 1);
        const struct {
            const char16_t *name;
            int32_t x;
            const int16_t *colour;
        } layers[] = {{u"A", 0, kRed}, {u"B", 512, kBlue}};
        for (const auto &l : layers) {
            AddLayer(l.name);
            SV_BeginChange(u"Paint", nullptr, 0);
            PaintRect(SV_GetLayerById(sv_current_snapshot, LayerIdNamed(sv_current_snapshot, l.name)), l.x + 10, 10,
                      l.x + 100, 100, l.colour);
            Sync();
        }
        *chain = ChainOfSteps();
        ASSERT_EQ(chain->size(), 5u);
    }
    void BadLayerReference(LayerDamage damage, std::vector<int32_t> *chain, int32_t *a, int32_t *b,
                           std::string *file);
};

// ---- references between tiles ------------------------------------------------

// A child reference that names no tile (an id no tile has, or a step's) or a
// tile another place already holds (a second reference to it, a loop up to
// its root): that reference alone is let go, and the quadrant it named
// stands clear. Every step opens with all its layers; the painted tiles,
// the one under the damaged reference among them, show as painted; the
// person is told, and the file is kept as it is.
TEST_F(AnyPiece, AMissingOrDoubledChildReferenceCostsThatReferenceAlone) {
    enum Damage { NO_SUCH_ID, A_STEP, SECOND_REFERENCE, LOOP_TO_ROOT, ANOTHER_LAYER };
    const struct {
        Damage damage;
        const char *name;
    } cases[] = {
        {NO_SUCH_ID, "an id no tile has"},
        {A_STEP, "the id of a step"},
        {SECOND_REFERENCE, "a tile another place holds"},
        {LOOP_TO_ROOT, "the root of its own tree"},
        {ANOTHER_LAYER, "a painted tile of another layer, read before its own layer holds it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> chain;
        ASSERT_NO_FATAL_FAILURE(TwoPaintedLayers(&chain));
        const int32_t b = LayerIdNamed(sv_current_snapshot, u"B");
        const int32_t root = sv_current_snapshot->layersById[b]->root;
        int32_t parent, slot, leaf;
        LeafAt(root, 512 + 50, 50, &parent, &slot, &leaf);
        ASSERT_GT(leaf, 0);
        ASSERT_EQ(sv.toc[leaf].type, BLOB_NODE);
        // An empty quadrant after the painted one, so that the painted tile
        // is reached first and keeps its place.
        int32_t empty = -1;
        for (int32_t i = slot + 1; i < 4 && empty < 0; i++) {
            empty = sv.toc[parent].children[i] == 0 ? i : -1;
        }
        ASSERT_GE(empty, 0) << "the painted tile is its parent's last";
        if (c.damage == ANOTHER_LAYER) {
            // A's tree, which the steps before B's paint read first, names
            // B's painted tile in an empty quadrant of its own.
            int32_t a_slot, a_leaf;
            LeafAt(sv_current_snapshot->layersById[LayerIdNamed(sv_current_snapshot, u"A")]->root, 50, 50, &parent,
                   &a_slot, &a_leaf);
            ASSERT_GT(a_leaf, 0);
            empty = a_slot == 0 ? 1 : 0;
            ASSERT_EQ(sv.toc[parent].children[empty], 0);
        }
        std::string head = DamagedHead([&] {
            switch (c.damage) {
            case NO_SUCH_ID: sv.toc[parent].children[empty] = sv.toc_count + 40; break;
            case A_STEP: sv.toc[parent].children[empty] = chain[1]; break;
            case SECOND_REFERENCE: sv.toc[parent].children[empty] = leaf; break;
            case LOOP_TO_ROOT: sv.toc[parent].children[empty] = root; break;
            case ANOTHER_LAYER: sv.toc[parent].children[empty] = leaf; break;
            }
        });
        Store(0, head);
        SV_Shutdown();
        const std::string file = TestEnv_ReadFile(path);

        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        EXPECT_NE(std::string(SV_GetRepairedDamage()).find("1 reference between tiles named a part"),
                  std::string::npos)
            << SV_GetRepairedDamage();
        EXPECT_EQ(out.find("could not be read and"), std::string::npos) << out;
        EXPECT_EQ(ChainOfSteps(), chain) << "a step that holds the reference was left out";
        sv_file_record_t record;
        SV_GetFileRecord(&record);
        EXPECT_EQ(record.state, SV_FILE_DAMAGED);
        EXPECT_EQ(record.cause, SV_CAUSE_MENDED);
        EXPECT_EQ(sv.toc[parent].children[empty], 0);
        char text[512] = "";
        EXPECT_EQ(SV_CheckLoadedDocument(text, sizeof(text)), 0) << text;
        ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
        const int32_t a = LayerIdNamed(sv_current_snapshot, u"A");
        EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + a, 50, 50), kRed)) << "layer A";
        EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + b, 512 + 50, 50), kBlue)) << "the tile beside the reference";
        // Taken back to the step before B's paint and forth again.
        SV_Undo();
        EXPECT_TRUE(HasLayer(u"B"));
        SV_Redo();
        EXPECT_EQ(SV_CheckLoadedDocument(text, sizeof(text)), 0) << text;
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    }
}

// ---- references of a step to its layers ----------------------------------------------

// The text of the step `id` as the engine writes it, with `damage` done to
// the step for that one writing and undone after.
template <typename F> std::string DamagedStep(int32_t id, F damage) {
    snapshot_t *s = (snapshot_t *)sv.toc[id].loaded;
    layer_t *saved[SV_MAX_LAYERS + 1];
    std::vector<layer_t> copies(SV_MAX_LAYERS + 1);
    for (int i = 0; i <= SV_MAX_LAYERS; i++) {
        saved[i] = s->layersById[i];
        if (saved[i] != nullptr) {
            copies[i] = *saved[i];
        }
    }
    damage(s);
    msg_t msg;
    Msg_Init(&msg, sv.heap);
    SV_WriteSnap(&msg, &s->header);
    std::string text((const char *)msg.data, (size_t)msg.length - 1);
    for (int i = 0; i <= SV_MAX_LAYERS; i++) {
        if (saved[i] != nullptr) {
            *saved[i] = copies[i];
        }
    }
    return text;
}

const struct {
    LayerDamage damage;
    const char *name;
    bool a_stays_painted;
} layer_damages[] = {
    {ROOT_IS_A_STEP, "a layer's root names a step", false},
    {ROOT_OF_ANOTHER_LAYER, "a layer's root is another layer's", false},
    {GROUP_OF_NO_LAYER, "a layer's group names no layer", true},
    {LAYER_TWICE, "the step names a layer twice", true},
};

// Two painted layers whose newest step's reference to A was damaged that
// way, the engine shut down: the steps from the first, A's and B's ids, and
// the file's bytes.
void AnyPiece::BadLayerReference(LayerDamage damage, std::vector<int32_t> *chain, int32_t *a, int32_t *b,
                                 std::string *file) {
    ASSERT_NO_FATAL_FAILURE(TwoPaintedLayers(chain));
    *a = LayerIdNamed(sv_current_snapshot, u"A");
    *b = LayerIdNamed(sv_current_snapshot, u"B");
    const int32_t current = chain->back();
    std::string step = DamagedStep(current, [&](snapshot_t *s) {
        switch (damage) {
        case ROOT_IS_A_STEP: s->layersById[*a]->root = (*chain)[1]; break;
        case ROOT_OF_ANOTHER_LAYER: s->layersById[*a]->root = s->layersById[*b]->root; break;
        case GROUP_OF_NO_LAYER: s->layersById[*a]->group = 77; break;
        case LAYER_TWICE: break;
        }
    });
    if (damage == LAYER_TWICE) {
        // B's block once more under A's index, after A's own.
        const std::string b_block = "\tlayer " + std::to_string(*b) + " {";
        const size_t from = step.find(b_block), to = step.find("\t}\n", from);
        ASSERT_NE(from, std::string::npos) << step;
        std::string twice = step.substr(from, to + 3 - from);
        twice.replace(0, b_block.size(), "\tlayer " + std::to_string(*a) + " {");
        const size_t after_a = step.find("\t}\n", step.find("\tlayer " + std::to_string(*a) + " {")) + 3;
        step.insert(after_a, twice);
    }
    Store(current, step);
    SV_Shutdown();
    *file = TestEnv_ReadFile(path);
}

// A step whose reference to one of its layers cannot be followed (a root
// that names a step, or another layer's tree; a group that names no layer;
// a layer named twice): that reference alone is let go. The step stays
// with the stroke it holds on another layer; the layer whose root went
// stands clear in that step and shows its paint in the step before; the
// person is told, and the file is kept as it is.
TEST_F(AnyPiece, ABadLayerReferenceCostsThatReferenceAlone) {
    for (const auto &c : layer_damages) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> chain;
        int32_t a = 0, b = 0;
        std::string file;
        ASSERT_NO_FATAL_FAILURE(BadLayerReference(c.damage, &chain, &a, &b, &file));
        const int32_t current = chain.back();

        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        EXPECT_EQ(out.find("could not be read and"), std::string::npos) << out;
        EXPECT_EQ(ChainOfSteps(), chain) << "the step that holds the reference was left out";
        EXPECT_EQ(sv.current_snapshot_id, current);
        EXPECT_NE(std::string(SV_GetRepairedDamage()).find("1 reference of a history step to its layer"),
                  std::string::npos)
            << SV_GetRepairedDamage();
        sv_file_record_t record;
        SV_GetFileRecord(&record);
        EXPECT_EQ(record.state, SV_FILE_DAMAGED);
        EXPECT_EQ(record.cause, SV_CAUSE_MENDED);
        char text[512] = "";
        EXPECT_EQ(SV_CheckLoadedDocument(text, sizeof(text)), 0) << text;
        EXPECT_EQ(LayerNames().size(), 3u);
        ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
        EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + b, 512 + 50, 50), kBlue)) << "the step's stroke on B";
        const int16_t clear[4] = {0, 0, 0, 0};
        EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + a, 50, 50), c.a_stays_painted ? kRed : clear))
            << std::hex << SV_SamplePoint(10000 + a, 50, 50);
        // The step before holds A as painted.
        SV_Undo();
        EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + a, 50, 50), kRed)) << "the step before";
        SV_Redo();
        EXPECT_EQ(SV_CheckLoadedDocument(text, sizeof(text)), 0) << text;
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    }
}

// The same steps, their references let go in memory: every file the work
// is written to takes the step as mended, never as it was read. The file
// the work goes on in after its first change, a copy saved under a new
// name, and one saved after the history was taken back across the damage
// and forth again each pass the check while the work is in them, and open
// again sound, with nothing to mend; the damaged file stays as it was.
TEST_F(AnyPiece, EveryFileWrittenFromAStepWithALayerReferenceLetGoIsSound) {
    enum Way { RECOVERY_FILE, SAVE_AS, SAVE_AS_AFTER_UNDO_AND_REDO };
    const struct {
        Way way;
        const char *name;
    } ways[] = {
        {RECOVERY_FILE, "the file of its own after a change"},
        {SAVE_AS, "Save as"},
        {SAVE_AS_AFTER_UNDO_AND_REDO, "Save as after undo and redo across the step"},
    };
    const std::string copy = home + "/copy.cvl";
    for (const auto &c : layer_damages) {
        for (const auto &w : ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + w.name);
            std::vector<int32_t> chain;
            int32_t a = 0, b = 0;
            std::string file;
            ASSERT_NO_FATAL_FAILURE(BadLayerReference(c.damage, &chain, &a, &b, &file));
            std::string out;
            ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
            ASSERT_EQ(SV_GetFileState(), SV_FILE_DAMAGED);
            std::string written;
            if (w.way == RECOVERY_FILE) {
                AddLayer(u"After");
                Sync();
                ASSERT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
                written = Narrow(SV_GetDocumentPath());
                ASSERT_NE(written, path);
            } else {
                if (w.way == SAVE_AS_AFTER_UNDO_AND_REDO) {
                    SV_Undo();
                    SV_Undo();
                    SV_Redo();
                    SV_Redo();
                }
                unlink(copy.c_str());
                ASSERT_NO_FATAL_FAILURE(SaveUnderANewName(SV_SendClone, copy));
                written = copy;
            }
            EXPECT_EQ(CheckFile(&out), 1) << out;
            SV_Shutdown();
            EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
            ASSERT_EQ(Init(written, 0, 0, 0, &out), 1) << out;
            sv_file_record_t record;
            SV_GetFileRecord(&record);
            EXPECT_EQ(record.state, SV_FILE_IN_PLACE) << out;
            EXPECT_STREQ(SV_GetRepairedDamage(), "") << "the written file still needs mending";
            EXPECT_EQ(CheckFile(&out), 1) << out;
            ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
            EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + b, 512 + 50, 50), kBlue)) << "the step's stroke on B";
            SV_Shutdown();
            unlink(written.c_str());
        }
    }
}

// ---- one reader of the head ---------------------------------------------------------

// A head whose lines the engine takes as they stand (a table line begun
// with "t", a comment after a line, blanks of every kind): the storage
// takes every one of them too, and lets none of the blobs they name go at
// the open. The document opens sound and whole.
TEST_F(AnyPiece, AHeadLineTheEngineTakesIsNeverLetGoByTheStorage) {
    std::vector<int32_t> chain;
    ASSERT_NO_FATAL_FAILURE(TwoPaintedLayers(&chain));
    const int32_t a = LayerIdNamed(sv_current_snapshot, u"A"), b = LayerIdNamed(sv_current_snapshot, u"B");
    std::string head = DamagedHead([] {});
    size_t lines = 0;
    for (size_t at = head.find("\tT "); at != std::string::npos; at = head.find("\tT ", at)) {
        head[at + 1] = 't';
        if (++lines % 3 == 0) {
            head.insert(head.find('\n', at), " // a note");
        }
        head.replace(at, 1, lines % 2 ? " \r " : "\t");
    }
    ASSERT_GT(lines, 10u);
    Store(0, head);
    SV_Shutdown();

    std::string out;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_STREQ(SV_GetLetGoParts(), "") << out;
    EXPECT_FALSE(SV_WasRepaired()) << SV_GetRepairedDamage();
    EXPECT_EQ(ChainOfSteps(), chain);
    EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
    ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
    EXPECT_EQ(SV_DamagedTiles(), 0);
    EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + a, 50, 50), kRed));
    EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + b, 512 + 50, 50), kBlue));
    char text[512] = "";
    EXPECT_EQ(SV_CheckLoadedDocument(text, sizeof(text)), 0) << text;
}

// ---- header slots ----------------------------------------------------------------

void PutI64(std::string &file, size_t at, int64_t v) { memcpy(&file[at], &v, 8); }

int64_t GetI64(const std::string &file, size_t at) {
    int64_t v;
    memcpy(&v, file.data() + at, 8);
    return v;
}

int NewestSlot(const std::string &file) {
    return GetI64(file, SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE) > GetI64(file, SE_ZONE_SLOT_OFFSET) ? 1 : 0;
}

void Reseal(std::string &file, int slot) {
    size_t at = SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * (size_t)slot;
    uint8_t digest[20];
    SHA1_Hash(digest, file.data() + at, 20);
    memcpy(&file[at + 20], digest, 20);
}

enum SlotDamage { BOTH_TORN, BOTH_ZEROED, NEWEST_OVERFLOWS, NEWEST_NEGATIVE, BOTH_OVERFLOW, SLOT_DAMAGES };
const char *const slot_damage_names[SLOT_DAMAGES] = {
    "both slots torn", "both slots zeroed", "the newest generation at 2^63-1", "the newest generation below zero",
    "both generations past the bound"};

void DamageSlots(std::string &file, SlotDamage damage) {
    int newest = NewestSlot(file);
    size_t slot[2] = {SE_ZONE_SLOT_OFFSET, SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE};
    switch (damage) {
    case BOTH_TORN:
        file[slot[0] + 30] ^= 0x44;
        file[slot[1] + 35] ^= 0x11;
        break;
    case BOTH_ZEROED:
        std::fill(file.begin() + (long)slot[0], file.begin() + (long)slot[1] + SE_ZONE_SLOT_SIZE, '\0');
        break;
    case NEWEST_OVERFLOWS:
    case NEWEST_NEGATIVE:
        PutI64(file, slot[newest], damage == NEWEST_OVERFLOWS ? INT64_MAX : -5);
        Reseal(file, newest);
        break;
    case BOTH_OVERFLOW:
        PutI64(file, slot[newest], INT64_MAX);
        PutI64(file, slot[1 - newest], INT64_MAX - 1);
        Reseal(file, 0);
        Reseal(file, 1);
        break;
    case SLOT_DAMAGES: break;
    }
}

// Header slots that cannot be in force while the tables they name are
// whole: torn or zeroed, the newest table that reads whole opens (the one a
// torn slot still names, or the one that names the most blobs); a
// generation past the bound never wins over a sound slot, whose table opens.
// Each opens as damaged: the file takes no commit and keeps its bytes.
TEST(AnyPieceSlots, TheNewestTableThatReadsWholeOpensWhenTheSlotsCannotBeRead) {
    std::string path = ZoneTest_Folder("any-piece-slots") + "/doc.cvl";
    se_zone_t *zone = nullptr;
    ASSERT_EQ(ZoneTest_Open(path, SE_OPEN_CREATE, &zone), 0);
    const zone_state_t older = {{0, ZoneTest_Blob(1, 900)}, {1, ZoneTest_Blob(2, 3000)}};
    zone_state_t newest = older;
    newest[1] = ZoneTest_Blob(3, 2500);
    newest[2] = ZoneTest_Blob(4, 700);
    newest[7] = ZoneTest_Blob(5, 40);
    ZoneTest_Apply(zone, older);
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    ZoneTest_Apply(zone, newest);
    ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
    Zone.close(zone, 0);
    const std::string committed = ZoneTest_ReadFile(path);
    const struct {
        SlotDamage damage;
        const zone_state_t *opens;
        int header_lost;
    } cases[] = {
        {BOTH_TORN, &newest, 1},      {BOTH_ZEROED, &newest, 1},   {NEWEST_OVERFLOWS, &older, 0},
        {NEWEST_NEGATIVE, &older, 0}, {BOTH_OVERFLOW, &newest, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(slot_damage_names[c.damage]);
        std::string file = committed;
        DamageSlots(file, c.damage);
        ZoneTest_WriteFile(path, file);
        se_open_result_t result = {};
        zone = nullptr;
        ASSERT_EQ(ZoneTest_Open(path, 0, &zone, &result), 0);
        EXPECT_EQ(result.damaged, 1);
        EXPECT_EQ(result.header_lost, c.header_lost);
        EXPECT_EQ(result.is_new, 0);
        EXPECT_TRUE(ZoneTest_State(zone) == *c.opens) << "not the table expected";
        // Kept as it is: a commit goes nowhere, least of all into a slot.
        ZoneTest_Apply(zone, {{0, ZoneTest_Blob(9, 100)}});
        EXPECT_NE(Zone.commit(zone, 0, 0), 0);
        Zone.close(zone, 0);
        EXPECT_TRUE(ZoneTest_ReadFile(path) == file) << "the damaged file was changed";
    }
    // Two sound slots of one generation still say nothing of which is newer.
    std::string file = committed;
    PutI64(file, SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * (size_t)(1 - NewestSlot(file)),
           GetI64(file, SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * (size_t)NewestSlot(file)));
    Reseal(file, 0);
    Reseal(file, 1);
    ZoneTest_WriteFile(path, file);
    EXPECT_EQ(ZoneTest_Open(path, 0, &zone), ERR_FILE_IS_CORRUPT_1);
}

// The same through the engine: the document opens with its newest layer,
// the person is told the header is damaged (not that an older save opened),
// and the file is kept as it is.
TEST_F(AnyPiece, ADocumentWhoseSlotsAreTornOpensItsNewestSave) {
    for (SlotDamage damage : {BOTH_TORN, BOTH_ZEROED}) {
        SCOPED_TRACE(slot_damage_names[damage]);
        unlink(path.c_str());
        ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
        AddLayer(u"Before");
        Sync();
        AddLayer(u"Newest");
        Sync();
        SV_Shutdown();
        std::string file = TestEnv_ReadFile(path);
        DamageSlots(file, damage);
        TestEnv_WriteFile(path, file);

        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        EXPECT_TRUE(HasLayer(u"Newest"));
        sv_file_record_t record;
        SV_GetFileRecord(&record);
        EXPECT_EQ(record.state, SV_FILE_DAMAGED);
        EXPECT_EQ(record.cause, SV_CAUSE_HEADER);
        EXPECT_NE(out.find("The header of \"doc.cvl\" is damaged"), std::string::npos) << out;
        EXPECT_EQ(out.find("the save before it was opened"), std::string::npos) << out;
        AddLayer(u"After");
        Sync();
        EXPECT_FALSE(SV_HasFailed());
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    }
}

// ---- a tile read while the document opens ------------------------------------------

// A sound newest save with one byte of a tile changed on the disk, the tile
// read while the document opens: the file's record names the tile (its
// layer and step) as the cause, the newest save is what opened, and
// nothing says an older one did.
TEST_F(AnyPiece, ATileDamagedWhileTheDocumentOpensIsNamedAsThatTile) {
    std::vector<int32_t> chain;
    ASSERT_NO_FATAL_FAILURE(TwoPaintedLayers(&chain));
    const int32_t b = LayerIdNamed(sv_current_snapshot, u"B");
    int32_t parent, slot, leaf;
    LeafAt(sv_current_snapshot->layersById[b]->root, 512 + 50, 50, &parent, &slot, &leaf);
    ASSERT_GT(leaf, 0);
    const std::u16string step = sv_current_snapshot->wtext;
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    FlipLastBitOfBlob(file, leaf);
    TestEnv_WriteFile(path, file);

    std::string out;
    ASSERT_EQ(Init(path, SV_INIT_LOAD_ALL, 0, 0, &out), 1) << out;
    EXPECT_TRUE(HasLayer(u"B"));
    sv_file_record_t record;
    SV_GetFileRecord(&record);
    EXPECT_EQ(record.state, SV_FILE_DAMAGED);
    EXPECT_EQ(record.cause, SV_CAUSE_DAMAGED_PIECE);
    EXPECT_EQ(record.piece, leaf);
    EXPECT_EQ(std::u16string(record.layer), u"B");
    EXPECT_EQ(std::u16string(record.step), step);
    EXPECT_EQ(out.find("the save before it was opened"), std::string::npos) << out;
    EXPECT_NE(out.find("(blob " + std::to_string(leaf) + ") is damaged"), std::string::npos) << out;
    // The person's first change takes the work to a file of its own, as it
    // does from any damaged file: the state says so, not another program.
    AddLayer(u"After");
    for (int i = 0; i < 200 && SV_GetFileState() == SV_FILE_DAMAGED; i++) {
        ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1);
    }
    EXPECT_NE(SV_GetFileState(), SV_FILE_CHANGED);
    SV_GetFileRecord(&record);
    EXPECT_NE(record.cause, SV_CAUSE_CHANGED);
    Sync();
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
}

// ---- mends that nothing held ----------------------------------------------------

// A newest save whose head the disk changed: the storage cannot read it, and
// the open goes back to the save before, kept as it is, rather than
// refusing the document.
TEST_F(AnyPiece, ANewestSaveWhoseHeadIsDamagedOpensTheSaveBefore) {
    unlink(path.c_str());
    ASSERT_EQ(Init(path, SV_INIT_CREATE), 1);
    AddLayer(u"Before");
    Sync();
    AddLayer(u"Newest");
    Sync();
    SV_Shutdown();
    std::string file = TestEnv_ReadFile(path);
    FlipLastBitOfBlob(file, 0);
    TestEnv_WriteFile(path, file);

    std::string out;
    ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
    EXPECT_NE(out.find("File is corrupt: Could not read blob 0"), std::string::npos) << out;
    EXPECT_TRUE(HasLayer(u"Before"));
    EXPECT_FALSE(HasLayer(u"Newest"));
    sv_file_record_t record;
    SV_GetFileRecord(&record);
    EXPECT_EQ(record.state, SV_FILE_DAMAGED);
    EXPECT_EQ(record.cause, SV_CAUSE_OLDER_SAVE);
    SV_Shutdown();
    EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
}

// Two steps that name the same step before them (a fork): the way to the
// current step is the history, whichever branch's step has the lower id;
// the other branch is left out and named.
TEST_F(AnyPiece, AtAForkTheWayToTheCurrentStepIsKept) {
    for (bool current_first : {false, true}) {
        SCOPED_TRACE(current_first ? "the current step has the lower id" : "the current step has the higher id");
        std::vector<int32_t> chain;
        ASSERT_NO_FATAL_FAILURE(FiveSavedSteps(&chain));
        // chain[3] and chain[4] both follow chain[2]; one of them is current.
        const int32_t current = current_first ? chain[3] : chain[4];
        ASSERT_LT(chain[3], chain[4]);
        std::string head = DamagedHead([&] {
            sv.toc[chain[4]].prev = chain[2];
            sv.current_snapshot_id = current;
        });
        Store(0, head);
        SV_Shutdown();
        const std::string file = TestEnv_ReadFile(path);

        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        EXPECT_NE(std::string(SV_GetRepairedDamage()).find("1 history step outside the history"), std::string::npos)
            << SV_GetRepairedDamage();
        EXPECT_EQ(sv.current_snapshot_id, current);
        EXPECT_EQ(ChainOfSteps(), (std::vector<int32_t>{chain[0], chain[1], chain[2], current}));
        // The newest step holds D, the one before it C only.
        EXPECT_EQ(HasLayer(u"D"), !current_first);
        EXPECT_TRUE(HasLayer(u"C"));
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(path) == file) << "the damaged file was changed";
    }
}

}  // namespace

// ---- a frame at the edge of the numbers ---------------------------------------------

// What the engine driver prints and how it ends, run on a document.
int RunEngine(const std::string &args, std::string *out) {
    std::string command = std::string(CVLENGINE_PATH) + " " + args + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    size_t n;
    out->clear();
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out->append(buffer, n);
    }
    return pclose(pipe);
}

// A document whose frame reaches 2^31 - 1, which the window opens: the
// engine driver renders the view of what of the frame lies on the canvas
// and ends well; a frame wholly off the canvas leaves nothing to render,
// which it says, ending with a failure rather than stopping.
TEST_F(AnyPiece, AFrameAtTheEdgeOfTheNumbersRendersOrSaysItShowsNothing) {
    const struct {
        const char *name;
        int32_t mins[2], maxs[2];
        bool shows;
    } frames[] = {
        {"from the origin to 2^31 - 1", {0, 0}, {INT32_MAX, INT32_MAX}, true},
        {"from -2^31 to 2^31 - 1", {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, true},
        {"a sliver at 2^31 - 1", {INT32_MAX - 100, 0}, {INT32_MAX, 100}, false},
    };
    for (const auto &f : frames) {
        SCOPED_TRACE(f.name);
        unlink(path.c_str());
        ASSERT_EQ(Init(path, SV_INIT_CREATE, 300, 200), 1);
        snapshot_t *s = sv_current_snapshot;
        s->frameSet = 1;
        memcpy(s->frameMins, f.mins, sizeof(s->frameMins));
        memcpy(s->frameMaxs, f.maxs, sizeof(s->frameMaxs));
        SV_MarkDirty(&s->header);
        Sync();
        SV_Shutdown();
        std::string out;
        const std::string png = home + "/view.png";
        unlink(png.c_str());
        int status = RunEngine("render " + path + " " + png + " --view 320x240", &out);
        ASSERT_TRUE(WIFEXITED(status)) << "the driver stopped: " << out;
        EXPECT_EQ(WEXITSTATUS(status), f.shows ? 0 : 1) << out;
        EXPECT_EQ(out.find("RENDERED") != std::string::npos, f.shows) << out;
        EXPECT_EQ(Exists(png), f.shows);
        if (!f.shows) {
            EXPECT_NE(out.find("lies off the canvas: there is nothing to render"), std::string::npos) << out;
        }
    }
}

// A reference that named a painted tile and now names nothing: the tile is
// lost and its stand-in shows where it was, clear on a layer and in the
// background colour on the background, as a tile found damaged would.
TEST_F(AnyPiece, ATileWhoseReferenceIsLostStandsInWhereItWas) {
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "on the background" : "on a layer");
        std::vector<int32_t> chain;
        ASSERT_NO_FATAL_FAILURE(TwoPaintedLayers(&chain));
        snapshot_t *s = sv_current_snapshot;
        layer_t *layer = background ? s->layersById[s->layerOrder[s->layerCount - 1]]
                                    : s->layersById[LayerIdNamed(s, u"B")];
        const int32_t id = layer->id;
        if (background) {
            SV_BeginChange(u"Paint", nullptr, 0);
            PaintRect(SV_GetLayerById(sv_current_snapshot, id), 512 + 10, 10, 512 + 100, 100, kRed);
            Sync();
            s = sv_current_snapshot;
        }
        int32_t parent, slot, leaf;
        LeafAt(s->layersById[id]->root, 512 + 50, 50, &parent, &slot, &leaf);
        ASSERT_GT(leaf, 0);
        Store(0, DamagedHead([&] { sv.toc[parent].children[slot] = sv.toc_count + 40; }));
        SV_Shutdown();
        std::string out;
        ASSERT_EQ(Init(path, 0, 0, 0, &out), 1) << out;
        ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
        const int16_t white[4] = {16384, 16384, 16384, 16384}, clear[4] = {0, 0, 0, 0};
        EXPECT_TRUE(IsColour(SV_SamplePoint(10000 + id, 512 + 50, 50), background ? white : clear))
            << std::hex << SV_SamplePoint(10000 + id, 512 + 50, 50);
        SV_Shutdown();
    }
}
