// The readers of the document's blobs. Everything they read comes from a
// file that may be damaged or edited by hand: every count, id and index is
// checked, and a failure is reported as a corrupt file, never trusted.
#include "server/sv_database.h"
#include "server/sv_local.h"

#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server/format/sv_format.h"
#include "server/sv_file.h"
#include "utilities/base64.h"
#include "utilities/blend.h"
#include "utilities/color.h"
#include "utilities/im_pixel.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_variable.h"
#include "utilities/print.h"

static win_assert_hook_t saved_hook;
static int32_t counting_depth;

static int CountOnly(const char *) { return 1; }

int32_t SV_BeginCountedChecks(void) {
    if (counting_depth++ == 0) {
        saved_hook = win_assert_hook;
        win_assert_hook = CountOnly;
    }
    return win_assert_count;
}

int32_t SV_EndCountedChecks(int32_t begin, char *text, int size) {
    int32_t failed = win_assert_count - begin;
    if (--counting_depth == 0) {
        win_assert_hook = saved_hook;
    }
    if (failed > 0 && text != nullptr) {
        Win_GetLastAssertText(text, size);
    }
    return failed;
}

// ---------------------------------------------------------------------------
// Tokens

const char *SV_NextBlockToken(msg_t *msg) { return Msg_ExpectToken(msg, "}"); }

// 1 when the next token is `word`; otherwise the blob is reported corrupt,
// naming what came instead.
static int Expect(sv_parse_t *context, const char *word) {
    const char *token = Msg_ExpectToken(context->msg, word);
    if (token != nullptr) {
        SV_ReportCorruptBlob(context, "expected \"%s\" got \"%s\"", word, token);
        return 0;
    }
    return 1;
}

static const char *Value(msg_t *msg) { return Msg_ReadToken(msg, 0); }

// Base64 may begin with "//", which must not be taken for a comment.
static const char *RawValue(msg_t *msg) {
    msg->token[0] = 0;
    if (msg->readpos < 0 || msg->readpos >= msg->length) {
        return msg->token;
    }
    const char *cursor = (const char *)msg->data + msg->readpos;
    Str_ParseToken(msg->token, &cursor, TOKEN_NO_COMMENTS);
    msg->readpos = (int32_t)(cursor - (const char *)msg->data);
    return msg->token;
}

static int64_t ToInt(const char *token) { return strtoll(token, nullptr, 10); }

static int32_t IntValue(msg_t *msg) {
    int64_t v = ToInt(Value(msg));
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

// A text of at most 63 units from Base64 of UTF-16LE bytes.
static void DecodeWide(const char *text, char16_t out[64]) {
    uint8_t bytes[256];
    base64_state_t state;
    memset(&state, 0, sizeof(state));
    size_t length = strlen(text);
    if (length > 300) {
        length = 300;  // a token holds at most 255 characters
    }
    int n = Base64_Decode(text, length, bytes, &state);
    int units = 0;
    for (int i = 0; i + 1 < n && units < 63; i += 2) {
        char16_t c = (char16_t)(bytes[i] | bytes[i + 1] << 8);
        if (c == 0) {
            break;
        }
        out[units++] = c;
    }
    out[units] = 0;
}

static void NarrowToWide(const char *text, char16_t out[64]) {
    int n = 0;
    for (; n < 63 && text[n] != 0; n++) {
        out[n] = (char16_t)(uint8_t)text[n];
    }
    out[n] = 0;
}

// ---------------------------------------------------------------------------
// HEAD

static void RegisterHead(void) {
    if (sv.toc[0].loaded != nullptr) {
        BUG();
    }
    SV_MapHead();
}

// A table line the head's reader took, put in the engine's table.
static int TakeTableLine(sv_parse_t *context, const sv_table_line_t *line) {
    int32_t id = line->id;
    if (id >= sv.toc_count) {
        int64_t grown = (int64_t)id * 3 / 2 + 1;
        if (grown > SV_MAX_BLOB_ID + 1) {
            grown = SV_MAX_BLOB_ID + 1;
        }
        if (SV_GrowToc((int32_t)grown, 0) != 0) {
            SV_ReportCorruptBlob(context, "Bad blob id: %i", id);
            return 0;
        }
    }
    toc_entry_t *entry = &sv.toc[id];
    // Entry 0 is the head before its text is read; any id listed twice is damage.
    if (id != 0 && entry->type != BLOB_NULL) {
        SV_ReportCorruptBlob(context, "Bad blob id: %i", id);
        return 0;
    }
    entry->flags |= TOC_WRITTEN;
    entry->free_next = entry;
    entry->free_prev = entry;
    entry->type = line->type;
    entry->refcount = line->refcount;
    if (line->type == BLOB_SNAP) {
        entry->snap_flags = line->snap_flags;
        entry->prev = line->prev;
        entry->next = 0;
    } else if (line->type == BLOB_NODE) {
        entry->layer_id = (int16_t)line->layer;
        entry->n_state = N_STATE_STORED;
        memcpy(entry->children, line->children, sizeof(entry->children));
        memcpy(entry->box, line->box, sizeof(entry->box));
        memcpy(entry->stored_box, line->box, sizeof(entry->stored_box));
    }
    return 1;
}

// What the head's reader could not take, in the form its kind is told in.
static void ReportHeadFailure(sv_parse_t *context, const sv_head_reader_t *reader) {
    if (reader->damaged) {
        SV_ReportCorruptBlob(context, "%s", reader->why);
    } else {
        SV_ReportError("%s", reader->why);
        SV_NoteOpenRefusal(reader->refusal);
    }
}

static int IsSnapId(int32_t id) { return id > 0 && id < sv.toc_count && sv.toc[id].type == BLOB_SNAP; }

blob_t *SV_ReadHead(sv_parse_t *context) {
    msg_t *msg = context->msg;
    RegisterHead();
    sv_head_reader_t reader;
    if (!SV_HeadBegin(&reader, msg)) {
        ReportHeadFailure(context, &reader);
        return nullptr;
    }
    sv.snapshot_cap = SV_SnapshotLimitSetting();
    for (int kind = SV_HeadNext(&reader); kind != SV_HEAD_END; kind = SV_HeadNext(&reader)) {
        switch (kind) {
        case SV_HEAD_FAILED: ReportHeadFailure(context, &reader); return nullptr;
        // 0 is a history without limit, as the person chose it; below 0
        // reads the same. A stored cap keeps the setting's range: a cap of
        // one would delete the step a stroke still builds on.
        case SV_HEAD_CAP: sv.snapshot_cap = SV_ClampSnapshotLimit(reader.value); break;
        case SV_HEAD_CURRENT: sv.current_snapshot_id = reader.value; break;
        case SV_HEAD_ROOT: sv.root_snapshot_id = reader.value; break;
        case SV_HEAD_LINE:
            if (!TakeTableLine(context, &reader.line)) {
                return nullptr;
            }
            break;
        default: break;
        }
    }
    if (sv.toc[0].type != BLOB_HEAD) {
        SV_ReportCorruptBlob(context, "Unknown blob type \"%s\"", "H");
        return nullptr;
    }
    // Each step names the one before it. Where two name the same one (a
    // fork) or one names no step, only one way forward can be the history:
    // the way to the current step first, then the older steps in order.
    // A step left without a place stays outside the history, where the
    // open leaves it out and says so.
    for (int32_t id = sv.current_snapshot_id, steps = 0; IsSnapId(id) && steps < sv.toc_count; steps++) {
        int32_t prev = sv.toc[id].prev;
        if (!IsSnapId(prev) || prev == id || sv.toc[prev].next != 0) {
            break;
        }
        sv.toc[prev].next = id;
        id = prev;
    }
    for (int32_t id = 0; id < sv.toc_count; id++) {
        toc_entry_t *entry = &sv.toc[id];
        if (entry->type != BLOB_SNAP || entry->prev == 0 || (IsSnapId(entry->prev) && sv.toc[entry->prev].next == id)) {
            continue;
        }
        if (!IsSnapId(entry->prev) || entry->prev == id || sv.toc[entry->prev].next != 0) {
            Print_Printf("A history step of \"%ls\" (blob %i) does not follow the one before it (blob %i)\n",
                         Str_WideFileName(SV_DocumentPath()), id, entry->prev);
            continue;
        }
        sv.toc[entry->prev].next = id;
    }
    if (!IsSnapId(sv.root_snapshot_id) || sv.toc[sv.root_snapshot_id].prev != 0) {
        SV_ReportCorruptBlob(context, "Bad root snapshot (%i)", sv.root_snapshot_id);
        return nullptr;
    }
    if (!IsSnapId(sv.current_snapshot_id)) {
        SV_ReportCorruptBlob(context, "Bad current snapshot (%i)", sv.current_snapshot_id);
        return nullptr;
    }
    for (int32_t id = 0; id < sv.toc_count; id++) {
        if (sv.toc[id].type != BLOB_NULL) {
            sv.toc[id].serial = sv.blob_serial++;
        }
    }
    for (int32_t id = sv.toc_count - 1; id >= 0; id--) {
        toc_entry_t *entry = &sv.toc[id];
        if (entry->type == BLOB_NULL) {
            entry->free_next = sv.toc_free.free_next;
            entry->free_prev = &sv.toc_free;
            sv.toc_free.free_next->free_prev = entry;
            sv.toc_free.free_next = entry;
        }
    }
    return &sv_head;
}

// ---------------------------------------------------------------------------
// SNAP

static void AppendGuide(snapshot_t *snapshot, int32_t type, double position) {
    guide_t *guide = SV_AllocGuide();
    memset(guide, 0, sizeof(*guide));
    guide->snapshot = snapshot;
    guide->serial = sv.guide_serial++;
    guide->type = type;
    guide->position = position;
    guide_t **link = &snapshot->guides;
    guide_t *last = nullptr;
    while (*link != nullptr) {
        last = *link;
        link = &(*link)->next;
    }
    guide->prev = last;
    *link = guide;
}

static void ReadPoint(msg_t *msg, float point[2]) {
    point[0] = Str_ToFloat(Value(msg));
    point[1] = Str_ToFloat(Value(msg));
}

static float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// A reference of a step to a layer that cannot be followed goes alone: the
// layer stands without what it named.
static void LetGoLayerReference(const sv_parse_t *context, const snapshot_t *s, int32_t layer, const char *why) {
    sv.cut_layers++;
    Print_Printf("Layer %i of the history step \"%ls\" of \"%ls\" (blob %i) %s: that reference is let go\n", layer,
                 s->wtext, Str_WideFileName(SV_DocumentPath()), context->id, why);
}

static int ReadLayer(sv_parse_t *context, snapshot_t *s) {
    msg_t *msg = context->msg;
    const char *token = Value(msg);
    if (token[0] == 0) {
        SV_ReportCorruptBlob(context, "missing index after layer token");
        return 0;
    }
    unsigned long long index = strtoull(token, nullptr, 10);
    if (token[0] == '-' || index < 1 || index > SV_MAX_LAYERS) {
        SV_ReportCorruptBlob(context, "layer index out of range: %i", (int32_t)(index > INT32_MAX ? INT32_MAX : index));
        return 0;
    }
    if (s->layerCount >= SV_MAX_LAYERS) {
        SV_ReportCorruptBlob(context, "layer overflow");
        return 0;
    }
    if (!Expect(context, "{")) {
        return 0;
    }
    // The step names the layer a second time: the first stands, and this
    // reference alone is let go, so that the step keeps its other layers.
    if (s->layersById[index] != nullptr) {
        if (Msg_SkipBlock(msg) != '}') {
            SV_ReportCorruptBlob(context, "Unexpected end of layer bracket");
            return 0;
        }
        LetGoLayerReference(context, s, (int32_t)index, "is named a second time");
        return 1;
    }
    layer_t *layer = SV_AllocLayer();
    memset(layer, 0, sizeof(*layer));
    layer->snapshot = s;
    layer->id = (int32_t)index;
    s->layersById[index] = layer;
    s->layerOrder[s->layerCount++] = (int32_t)index;
    for (;;) {
        token = SV_NextBlockToken(msg);
        if (token == nullptr) {
            return 1;
        }
        if (token[0] == 0) {
            SV_ReportCorruptBlob(context, "Unexpected end of layer bracket");
            return 0;
        }
        if (strcmp(token, "type") == 0) {
            const char *type = Value(msg);
            if (strcmp(type, "RASTER") != 0) {
                SV_ReportCorruptBlob(context, "Unknown layer type \"%s\"", type);
                return 0;
            }
        } else if (strcmp(token, "name") == 0) {
            NarrowToWide(Value(msg), layer->wname);
        } else if (strcmp(token, "wname") == 0) {
            DecodeWide(RawValue(msg), layer->wname);
        } else if (strcmp(token, "group") == 0) {
            layer->group = IntValue(msg);
        } else if (strcmp(token, "flags") == 0) {
            layer->flags = 0;
            for (const char *name = Value(msg); name[0] != 0; name = Value(msg)) {
                int32_t flag = SV_LayerFlagFromName(name);
                if (flag < 0) {
                    SV_ReportCorruptBlob(context, "Unknown layer flag \"%s\"", name);
                    return 0;
                }
                layer->flags |= flag;
            }
        } else if (strcmp(token, "color") == 0) {
            Value(msg);
            Value(msg);
            Value(msg);
        } else if (strcmp(token, "clear") == 0) {
            float rgb[3];
            for (int i = 0; i < 3; i++) {
                rgb[i] = Clamp01(Str_ToFloat(Value(msg)));
            }
            Color_RgbToHsv(s->backgroundHsv, rgb);
            // Rounded, so that a colour written with six decimals reads back
            // as the same Q14 value however often it is saved.
            for (int i = 0; i < 3; i++) {
                s->clearColor[i] = (int16_t)(int32_t)(rgb[i] * 16384.0 + 0.5);
            }
            s->clearColor[3] = 16384;
        } else if (strcmp(token, "blend") == 0) {
            const char *name = Value(msg);
            int32_t mode;
            // MASK has a name but the compositor cannot blend it.
            if (!SV_KeywordValue(sv_blend_modes, sv_blend_mode_count, name, &mode) || mode == BLEND_MASK) {
                SV_ReportCorruptBlob(context, "Unknown layer blend type \"%s\"", name);
                return 0;
            }
            layer->blend = mode;
        } else if (strcmp(token, "opacity") == 0) {
            float opacity = Str_ToFloat(Value(msg));
            layer->opacity = opacity != opacity ? 0.0f : Clamp01(opacity);
        } else if (strcmp(token, "channels") == 0) {
            Value(msg);
        } else if (strcmp(token, "root") == 0) {
            layer->root = IntValue(msg);
        } else {
            SV_ReportCorruptBlob(context, "Unknown layer token \"%s\"", token);
            return 0;
        }
    }
}

static blob_t *ReadSnapInto(sv_parse_t *context, snapshot_t *s);

// A step that does not read is left out and the open goes on: what the
// reader made of it so far goes, none of it counted anywhere.
static void DiscardSnapshot(snapshot_t *s) {
    for (int i = 0; i <= SV_MAX_LAYERS; i++) {
        if (s->layersById[i] != nullptr) {
            SV_FreeLayerRecord(s->layersById[i]);
            s->layersById[i] = nullptr;
        }
    }
    for (guide_t *guide = s->guides; guide != nullptr;) {
        guide_t *next = guide->next;
        SV_FreeGuideRecord(guide);
        guide = next;
    }
    s->guides = nullptr;
    SH_ReleaseShape(s->selection);
    s->selection = nullptr;
    SV_FreeSnapshotRecord(s);
}

blob_t *SV_ReadSnap(sv_parse_t *context) {
    if (sv.toc[context->id].loaded != nullptr) {
        BUG();
        return nullptr;
    }
    snapshot_t *s = SV_AllocSnapshot(context->id, nullptr);
    // What was let go of a step that is left out is not named with it.
    const int32_t cut_references = sv.cut_references, cut_layers = sv.cut_layers;
    blob_t *read = ReadSnapInto(context, s);
    if (read == nullptr) {
        sv.cut_references = cut_references;
        sv.cut_layers = cut_layers;
        DiscardSnapshot(s);
    }
    return read;
}

static blob_t *ReadSnapInto(sv_parse_t *context, snapshot_t *s) {
    msg_t *msg = context->msg;
    s->frameMins[0] = s->frameMins[1] = SV_EMPTY_MIN;
    s->frameMaxs[0] = s->frameMaxs[1] = SV_EMPTY_MAX;
    s->perspectiveHorz = 1;
    s->perspectiveCount = 2;
    s->resolution = 300;
    s->unit = UNIT_PIXEL;
    if (!Expect(context, "snap") || !Expect(context, "{")) {
        return nullptr;
    }
    const char *token;
    for (;;) {
        token = SV_NextBlockToken(msg);
        if (token == nullptr) {
            break;
        }
        if (token[0] == 0) {
            SV_ReportCorruptBlob(context, "Unexpected end of snapshot bracket");
            return nullptr;
        }
        int32_t value;
        if (strcmp(token, "time") == 0) {
            s->time = ToInt(Value(msg));
        } else if (strcmp(token, "text") == 0) {
            NarrowToWide(Value(msg), s->wtext);
        } else if (strcmp(token, "wtext") == 0) {
            DecodeWide(RawValue(msg), s->wtext);
        } else if (strcmp(token, "thumbnail") == 0 || strcmp(token, "bookmarksLock") == 0) {
            Value(msg);
        } else if (strcmp(token, "boardHSL") == 0) {
            Msg_SkipLine(msg);
        } else if (strcmp(token, "perspectiveLock") == 0) {
            s->perspectiveLock = IntValue(msg) != 0;
            s->perspectiveSet = 1;
        } else if (strcmp(token, "perspectiveHorz") == 0) {
            s->perspectiveHorz = IntValue(msg) != 0;
            s->perspectiveSet = 1;
        } else if (strcmp(token, "perspectiveCount") == 0) {
            value = IntValue(msg);
            s->perspectiveCount = value < 1 ? 1 : value > 3 ? 3 : value;
            s->perspectiveSet = 1;
        } else if (strcmp(token, "perspectivePoint1") == 0) {
            ReadPoint(msg, s->perspectivePoint1);
            s->perspectiveSet = 1;
        } else if (strcmp(token, "perspectivePoint2") == 0) {
            ReadPoint(msg, s->perspectivePoint2);
            s->perspectiveSet = 1;
        } else if (strcmp(token, "perspectivePoint3") == 0) {
            ReadPoint(msg, s->perspectivePoint3);
            s->perspectiveSet = 1;
        } else if (strcmp(token, "symmetryLock") == 0) {
            s->symmetryLock = IntValue(msg) != 0;
            s->symmetrySet = 1;
        } else if (strcmp(token, "symmetryPoint1") == 0) {
            ReadPoint(msg, s->symmetryPoint1);
            s->symmetrySet = 1;
        } else if (strcmp(token, "symmetryPoint2") == 0) {
            ReadPoint(msg, s->symmetryPoint2);
            s->symmetrySet = 1;
        } else if (strcmp(token, "frameMins") == 0) {
            s->frameMins[0] = IntValue(msg);
            s->frameMins[1] = IntValue(msg);
            s->frameSet = 1;
        } else if (strcmp(token, "frameMaxs") == 0) {
            s->frameMaxs[0] = IntValue(msg);
            s->frameMaxs[1] = IntValue(msg);
            s->frameSet = 1;
        } else if (strcmp(token, "viewPosition") == 0) {
            ReadPoint(msg, s->viewPosition);
        } else if (strcmp(token, "viewLogscale") == 0) {
            s->viewLogscale = Str_ToFloat(Value(msg));
        } else if (strcmp(token, "viewAngle") == 0) {
            s->viewAngle = Str_ToFloat(Value(msg));
        } else if (strcmp(token, "viewFlip") == 0) {
            s->viewFlip = Str_ToFloat(Value(msg)) > 0.0f ? 1.0f : -1.0f;
        } else if (strcmp(token, "viewFlop") == 0) {
            s->viewFlop = Str_ToFloat(Value(msg)) > 0.0f ? 1.0f : -1.0f;
        } else if (strcmp(token, "unit") == 0) {
            const char *name = Value(msg);
            if (!SV_KeywordValue(sv_units, sv_unit_count, name, &s->unit)) {
                SV_ReportCorruptBlob(context, "Unknown unit type \"%s\"", name);
                return nullptr;
            }
        } else if (strcmp(token, "resolution") == 0) {
            value = IntValue(msg);
            s->resolution = value < 1 ? 1 : value > 9600 ? 9600 : value;
        } else if (strcmp(token, "gridInit") == 0) {
            s->gridInit = IntValue(msg) != 0;
        } else if (strcmp(token, "gridShow") == 0) {
            s->gridShow = IntValue(msg) != 0;
        } else if (strcmp(token, "gridStyle") == 0) {
            const char *name = Value(msg);
            if (!SV_KeywordValue(sv_grid_styles, sv_grid_style_count, name, &s->gridStyle)) {
                SV_ReportCorruptBlob(context, "Unknown grid style \"%s\"", name);
                return nullptr;
            }
        } else if (strcmp(token, "gridSize") == 0) {
            double size = strtod(Value(msg), nullptr);
            s->gridSize = size > 0.1 ? size : 0.1;
        } else if (strcmp(token, "gridSubdiv") == 0) {
            value = IntValue(msg);
            s->gridSubdiv = value < 1 ? 1 : value;
        } else if (strcmp(token, "guidesLock") == 0) {
            s->guidesLock = IntValue(msg) != 0;
        } else if (strcmp(token, "guide") == 0) {
            const char *name = Value(msg);
            int32_t type;
            if (!SV_KeywordValue(sv_guide_types, sv_guide_type_count, name, &type)) {
                SV_ReportCorruptBlob(context, "Unknown guide type \"%s\"", name);
                return nullptr;
            }
            AppendGuide(s, type, strtod(Value(msg), nullptr));
        } else if (strcmp(token, "bookmark") == 0) {
            if (!Expect(context, "{")) {
                return nullptr;
            }
            Msg_SkipBlock(msg);
        } else if (strcmp(token, "layer") == 0) {
            if (!ReadLayer(context, s)) {
                return nullptr;
            }
        } else {
            SV_ReportCorruptBlob(context, "Unknown token \"%s\"", token);
            return nullptr;
        }
    }
    int32_t rootless = 0;
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = s->layersById[s->layerOrder[i]];
        // The compositor looks the group up among the snapshot's layers; a
        // group that names none leaves the layer in no group.
        if (layer->group < 1 || layer->group > SV_MAX_LAYERS || s->layersById[layer->group] == nullptr) {
            LetGoLayerReference(context, s, layer->id, "names a group that is no layer of the step");
            layer->group = layer->id;
        }
        int32_t cut = SV_KeyLoadedTree(layer->id, layer->root);
        if (cut < 0) {
            // Its tiles cannot be told from another's: the layer stands clear
            // in this step, on an empty tree of its own made below.
            LetGoLayerReference(context, s, layer->id, "names as its tiles a part that is no tree of the layer");
            layer->root = 0;
            rootless++;
            cut = 0;
        }
        sv.cut_references += cut;
        if (layer->flags & LAYER_ALPHA_LOCK) {
            layer->flags |= LAYER_LOADED_ALPHA_LOCK;
        }
    }
    // Compositing, painting and the frame take the last layer for the
    // background without looking; a stack that breaks that is refused here.
    for (int32_t i = 0; i < s->layerCount; i++) {
        int last = i == s->layerCount - 1;
        const layer_t *layer = s->layersById[s->layerOrder[i]];
        if (((layer->flags & LAYER_BACKGROUND) != 0) != last) {
            SV_ReportCorruptBlob(context, "Background layer is not at the bottom (layer %i)", layer->id);
            return nullptr;
        }
    }
    if (s->layerCount == 0) {
        SV_ReportCorruptBlob(context, "Snapshot without a background layer");
        return nullptr;
    }
    for (int32_t i = 0; i < s->layerCount && rootless > 0; i++) {
        layer_t *layer = s->layersById[s->layerOrder[i]];
        if (layer->root == 0) {
            layer->root = SV_CreateNode(N_STATE_COMPUTED, layer->id, 0, 0);
            rootless--;
            if (layer->root == 0) {
                SV_ReportCorruptBlob(context, "No room for the tiles of layer %i", layer->id);
                return nullptr;
            }
            sv.toc[layer->root].flags |= TOC_KEYED;
        }
    }
    char text[512];
    int32_t begin = SV_BeginCountedChecks();
    SV_AssertSnapshot(s);
    if (SV_EndCountedChecks(begin, text, sizeof(text)) > 0) {
        SV_ReportError("File is corrupt: %s", text);
        return nullptr;
    }
    return &s->header;
}

// ---------------------------------------------------------------------------
// NODE

static int ReadNodeHead(sv_parse_t *context, sv_tile_head_t *h) {
    char why[128];
    if (!SV_ReadTileHead(context->msg->data, context->msg->length, h, why, (int)sizeof(why))) {
        SV_ReportCorruptBlob(context, "%s", why);
        return 0;
    }
    return 1;
}

#if defined(__SSE2__)
// Sixteen running sums of the bytes at once, each plus the running value
// before them (in every byte of carry); the last sum is the new carry.
static inline __m128i RunningBytes(__m128i deltas, __m128i *carry) {
    deltas = _mm_add_epi8(deltas, _mm_slli_si128(deltas, 1));
    deltas = _mm_add_epi8(deltas, _mm_slli_si128(deltas, 2));
    deltas = _mm_add_epi8(deltas, _mm_slli_si128(deltas, 4));
    deltas = _mm_add_epi8(deltas, _mm_slli_si128(deltas, 8));
    __m128i sums = _mm_add_epi8(deltas, *carry);
    __m128i last = _mm_unpackhi_epi8(sums, sums);  // byte 15 in the top word, twice
    last = _mm_shufflehi_epi16(last, 0xFF);
    *carry = _mm_unpackhi_epi64(last, last);
    return sums;
}

// Q14_FROM_8 of eight bytes widened to words: (16384 i + 31) / 255 is
// (i x 32897) >> 9 for every byte, which is (i << 7) x 32897 >> 16.
static inline __m128i Q14FromBytes(__m128i words) {
    return _mm_mulhi_epu16(_mm_slli_epi16(words, 7), _mm_set1_epi16((short)32897));
}

// Sixteen samples of a row at a time: the same values as the table, and
// whether any colour lies above its alpha. Returns how many samples it
// stored; the running bytes carry on in `running`.
static int32_t ReadRow16(const uint8_t *const planes[4], int32_t k, int32_t n, int16_t *out, uint8_t running[4],
                         int *bad) {
    __m128i carry[4];
    for (int c = 0; c < 4; c++) {
        carry[c] = _mm_set1_epi8((char)running[c]);
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i wrong = zero;
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i half[2][4];
        for (int c = 0; c < 4; c++) {
            __m128i sums = RunningBytes(_mm_loadu_si128((const __m128i *)(planes[c] + k + x)), &carry[c]);
            half[0][c] = Q14FromBytes(_mm_unpacklo_epi8(sums, zero));
            half[1][c] = Q14FromBytes(_mm_unpackhi_epi8(sums, zero));
        }
        for (int h = 0; h < 2; h++) {
            const __m128i *v = half[h];
            wrong = _mm_or_si128(wrong, _mm_cmpgt_epi16(v[0], v[3]));
            wrong = _mm_or_si128(wrong, _mm_cmpgt_epi16(v[1], v[3]));
            wrong = _mm_or_si128(wrong, _mm_cmpgt_epi16(v[2], v[3]));
            __m128i rg0 = _mm_unpacklo_epi16(v[0], v[1]), rg1 = _mm_unpackhi_epi16(v[0], v[1]);
            __m128i ba0 = _mm_unpacklo_epi16(v[2], v[3]), ba1 = _mm_unpackhi_epi16(v[2], v[3]);
            __m128i *to = (__m128i *)(out + 4 * (x + 8 * h));
            _mm_storeu_si128(to, _mm_unpacklo_epi32(rg0, ba0));
            _mm_storeu_si128(to + 1, _mm_unpackhi_epi32(rg0, ba0));
            _mm_storeu_si128(to + 2, _mm_unpacklo_epi32(rg1, ba1));
            _mm_storeu_si128(to + 3, _mm_unpackhi_epi32(rg1, ba1));
        }
    }
    for (int c = 0; c < 4; c++) {
        running[c] = (uint8_t)_mm_cvtsi128_si32(carry[c]);
    }
    *bad |= _mm_movemask_epi8(wrong) != 0;
    return x;
}
#else
static int32_t ReadRow16(const uint8_t *const[4], int32_t, int32_t, int16_t *, uint8_t[4], int *) { return 0; }
#endif

// The form the engine writes every node in (premultiplied colour, four
// planes of running differences), decoded without the general loop's
// branches per sample: reading tiles back is most of what an export of a
// stored picture costs the main thread, and every tile a view comes back
// to after the budget dropped it. 0 when a sample is not premultiplied,
// for the general loop to report.
static int ReadPremultipliedPlanes(const sv_tile_head_t *h, const uint8_t *blocks, int32_t plane, int16_t *pixels) {
    const uint8_t *const planes[4] = {blocks, blocks + plane, blocks + 2 * plane, blocks + 3 * plane};
    uint8_t running[4] = {0, 0, 0, 0};
    int bad = 0;
    int32_t k = 0;
    for (int32_t y = h->y0; y < h->y0 + h->height; y++) {
        int16_t *out = pixels + y * SV_TILE_PITCH + 4 * h->x0;
        int32_t x = ReadRow16(planes, k, h->width, out, running, &bad);
        for (k += x; x < h->width; x++, k++) {
            uint8_t r = running[0] = (uint8_t)(running[0] + planes[0][k]);
            uint8_t g = running[1] = (uint8_t)(running[1] + planes[1][k]);
            uint8_t b = running[2] = (uint8_t)(running[2] + planes[2][k]);
            uint8_t a = running[3] = (uint8_t)(running[3] + planes[3][k]);
            int16_t vr = Q14_FROM_8[r], vg = Q14_FROM_8[g], vb = Q14_FROM_8[b], va = Q14_FROM_8[a];
            bad |= (vr > va) | (vg > va) | (vb > va) | (va > 16384);
            out[4 * x] = vr;
            out[4 * x + 1] = vg;
            out[4 * x + 2] = vb;
            out[4 * x + 3] = va;
        }
    }
    return !bad;
}

// Decodes the planes into `pixels` (the tile's rows); with no pixels it
// only checks them.
static int ReadNodePixels(sv_parse_t *context, const sv_tile_head_t *h, int16_t *pixels) {
    const msg_t *msg = context->msg;
    int coding = h->coding, channels = h->channels;
    int32_t plane = h->width * h->height;
    if (SV_TileBytes(h) > msg->length) {
        SV_ReportCorruptBlob(context, "Too few pixels in node");
        return 0;
    }
    const uint8_t *blocks = msg->data + SV_NODE_HEADER;
    if (!SV_TileCodingKnown(h)) {
        SV_ReportCorruptBlob(context, "Bad type (%i) or step (%i)", coding, channels);
        return 0;
    }
    if (coding == 1 && pixels != nullptr && ReadPremultipliedPlanes(h, blocks, plane, pixels)) {
        return 1;
    }
    uint8_t running[4] = {0, 0, 0, 0};
    int32_t k = 0;
    for (int32_t y = h->y0; y < h->y0 + h->height; y++) {
        int16_t *row = pixels != nullptr ? pixels + y * SV_TILE_PITCH : nullptr;
        for (int32_t x = h->x0; x < h->x0 + h->width; x++, k++) {
            int32_t v[4];
            for (int c = 0; c < channels; c++) {
                running[c] = (uint8_t)(running[c] + blocks[c * plane + k]);
                v[c] = Q14_FROM_8[running[c]];
            }
            int16_t out[4];
            if (coding == 1) {
                if (v[3] > 16384 || v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] > v[3] || v[1] > v[3] || v[2] > v[3]) {
                    SV_ReportCorruptBlob(context, "Bad pixels (%i %i %i %i)", v[0], v[1], v[2], v[3]);
                    return 0;
                }
                for (int c = 0; c < 4; c++) {
                    out[c] = (int16_t)v[c];
                }
            } else if (channels == 1) {
                out[0] = out[1] = out[2] = 0;
                out[3] = (int16_t)v[0];
            } else {
                int32_t Y = v[0], cb = v[1], cr = v[2], a = v[3];
                if (a > 16384) {
                    SV_ReportCorruptBlob(context, "Bad pixels (alpha overflow)");
                    return 0;
                }
                int32_t rgb[3] = {Y + (((cr - 8192) * 45940) >> 14),
                                  Y + (((8192 - cr) * 23400) >> 14) + (((8192 - cb) * 11276) >> 14),
                                  Y + (((cb - 8192) * 58064) >> 14)};
                for (int c = 0; c < 3; c++) {
                    out[c] = (int16_t)(rgb[c] < 0 ? 0 : rgb[c] > a ? a : rgb[c]);
                }
                out[3] = (int16_t)a;
            }
            if (row != nullptr) {
                memcpy(row + 4 * x, out, sizeof(out));
            }
        }
    }
    return 1;
}

// Against the box in memory, a tile saved and unmapped while the work that
// widens it still waited would not fit when it came back, and a sound
// document would be called damaged.
int SV_TileFitsBox(const toc_entry_t *entry, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return SV_TileFitsItsBox(entry->stored_box, x0, y0, x1, y1);
}

int SV_CheckNode(sv_parse_t *context) {
    sv_tile_head_t h;
    if (!ReadNodeHead(context, &h) || !ReadNodePixels(context, &h, nullptr)) {
        return 0;
    }
    const toc_entry_t *entry = &sv.toc[context->id];
    if (!SV_TileFitsBox(entry, h.x0, h.y0, h.x0 + h.width, h.y0 + h.height)) {
        SV_ReportCorruptBlob(context, "Tile (%i %i %i %i) does not fit its content box (%i %i %i %i)", h.x0, h.y0,
                             h.x0 + h.width, h.y0 + h.height, entry->stored_box[0], entry->stored_box[1],
                             entry->stored_box[2], entry->stored_box[3]);
        return 0;
    }
    return 1;
}

blob_t *SV_ReadNode(sv_parse_t *context) {
    sv_tile_head_t h;
    if (!ReadNodeHead(context, &h)) {
        return nullptr;
    }
    toc_entry_t *entry = &sv.toc[context->id];
    if (entry->type != BLOB_NODE || entry->loaded != nullptr) {
        BUG();
        return nullptr;
    }
    sv_node_t *node = SV_AllocNode(context->id, h.clear, nullptr);
    SV_NodeRect(node->mins, node->maxs, entry->key, entry->depth);
    sv_tile_t *tile = SV_AllocTile();
    node->surface.tile = tile;
    node->surface.pixels = tile->pixels;
    node->surface.pitch = SV_TILE_PITCH;
    node->surface.stride = 4;
    node->surface.x0 = h.x0;
    node->surface.y0 = h.y0;
    node->surface.x1 = h.x0 + h.width;
    node->surface.y1 = h.y0 + h.height;
    entry->n_state = N_STATE_LOADED;
    entry->node = node;
    entry->loaded = &node->header;
    if (!ReadNodePixels(context, &h, node->surface.pixels)) {
        // The tile stands in for what did not read: the entry is as before.
        SV_FreeTile(tile);
        node->surface.tile = nullptr;
        node->surface.pixels = nullptr;
        SV_FreeNodeObject(node);
        entry->n_state = N_STATE_STORED;
        entry->node = nullptr;
        entry->loaded = nullptr;
        return nullptr;
    }
    return &node->header;
}

blob_t *SV_ReadPic(sv_parse_t *context) {
    (void)context;
    BUG();
    return nullptr;
}

const sv_blob_reader_t sv_blob_readers[4] = {SV_ReadHead, SV_ReadSnap, SV_ReadNode, SV_ReadPic};
