// The built-in presets. There are no brush files: each preset is its values
// here overlaid with what the user stored for it.
#include "brush/br_init.h"

#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "brush/br_alloc.h"
#include "brush/br_extern.h"
#include "brush/br_jobs.h"
#include "brush/br_scan.h"
#include "brush/lm_main.h"
#include "utilities/assertion.h"
#include "utilities/command.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"
#include "utilities/os_job.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"

// The presets' names, in the interface language.
const char16_t *textPresetInk = u"Ink";
const char16_t *textPresetPencil = u"Pencil";
const char16_t *textPresetMarker = u"Marker";
const char16_t *textPresetCalligraphy = u"Calligraphy";
const char16_t *textPresetJaggedBrush = u"Jagged brush";
const char16_t *textPresetRoundBrush = u"Round brush";
const char16_t *textPresetFlatBrush = u"Flat brush";
const char16_t *textPresetAirBrush = u"Air brush";
const char16_t *textPresetEraser = u"Eraser";
const char16_t *textPresetSmudge = u"Smudge";

namespace {

// The position of a row is part of its meaning: SetPresetValues switches on it, and BR_Init picks
// the flat brush, the eraser and the smudge brush by the indices 6, 8 and 9. Moving a row means
// changing all of these together.
struct preset_t {
    // Points at the text variable and not at the text, so BR_Init reads whatever the variable
    // holds when the brush is made.
    const char16_t *const *name;  // an interface text: the brush list shows it
    // The stored choice of paint brush is matched against this path, so renaming one makes an
    // older stored choice fall back to the ink preset.
    const char *path;
    const char *guid;
    // Each name must equal one in br_param_defs exactly; a name that matches nothing is passed
    // over silently.
    const char *exposed;  // row names separated by blanks
    uint32_t flags;
};

const preset_t presets[BR_PRESET_COUNT] = {
    {&textPresetInk, "/brush/ink", "25F36A7E62CE4BB18B2287F6F5CB0A92",
     "size opacity min_size min_opacity firm_size firm_opacity", BRF_PRESSURE_SIZE | BRF_SUPERSAMPLE_60},
    {&textPresetPencil, "/brush/pencil", "DE3DE44D1B3E49DFBB194A309A0FDC2F",
     "size opacity flow min_size min_flow firm_size firm_flow",
     BRF_PRESSURE_SIZE | BRF_PRESSURE_FLOW | BRF_SUPERSAMPLE_40},
    {&textPresetMarker, "/brush/marker", "6F4C6CDA177E4A6DABF4078792991930",
     "size opacity flow texture dampen hardness grain_scale min_size min_opacity min_flow firm_size firm_opacity "
     "firm_flow",
     BRF_SUPERSAMPLE_60},
    {&textPresetCalligraphy, "/brush/calligraphy", "96D6DB1B3450420D9E4FF4AE458DCCED",
     "size opacity roundness angle min_size firm_size", BRF_PRESSURE_SIZE | BRF_SUPERSAMPLE_60},
    {&textPresetJaggedBrush, "/brush/jagged-brush", "E0ECBB60CA26486A97B080E31EC12B93",
     "size opacity flow texture dampen jagged interior grain_scale deckle_scale min_size min_opacity min_flow "
     "min_interior firm_size firm_opacity firm_flow firm_interior",
     BRF_JAGGED | BRF_SUPERSAMPLE_60 | BRF_PRESSURE_SIZE | BRF_PRESSURE_FLOW | BRF_PRESSURE_INTERIOR},
    {&textPresetRoundBrush, "/brush/round-brush", "529AB1FF4AB7462C8F0106663715356B",
     "size opacity flow texture dampen hardness roundness angle grain_scale min_size min_opacity min_flow firm_size "
     "firm_opacity firm_flow",
     BRF_SUPERSAMPLE_60 | BRF_PRESSURE_SIZE | BRF_PRESSURE_FLOW},
    {&textPresetFlatBrush, "/brush/flat-brush", "630B01DF64EB4683A957DD62D47B90CD",
     "size opacity flow texture dampen hardness angle grain_scale min_size min_opacity min_flow firm_size "
     "firm_opacity firm_flow",
     BRF_SUPERSAMPLE_40 | BRF_PRESSURE_FLOW},
    {&textPresetAirBrush, "/brush/air-brush", "6EFCF4E46C0640079055DDFF658D9A84",
     "size opacity flow texture dampen hardness grain_scale min_size min_flow firm_size firm_flow",
     BRF_PRESSURE_FLOW | BRF_PRESSURE_OPACITY},
    {&textPresetEraser, "/brush-eraser/", "8C85D19797EF4C059B2CDFC3DCAC1A0B",
     "size opacity flow hardness min_size min_opacity min_flow firm_size firm_opacity firm_flow", BRF_PRESSURE_FLOW},
    {&textPresetSmudge, "/brush-smudge/", "ECCD1B016E8F4CD189B0E6DD44107FBF",
     "size opacity flow hardness smudge blur min_flow firm_flow", BRF_PRESSURE_FLOW},
};

const char *const FLAT_TIP_FILE = "cvl_tip_flat_brush.png";

// Turns a blank-separated list into bits: "size opacity" gives a mask with two bits set, at the
// positions those names have in br_param_defs. An empty list gives 0.
uint32_t ExposedMask(const char *names) {
    uint32_t mask = 0;
    char word[32];
    while (*names) {
        int n = 0;
        while (*names == ' ') {
            names++;
        }
        // The limit of 31 keeps room for the closing zero. The rest of a longer word would be read
        // as a word of its own.
        while (*names && *names != ' ' && n < 31) {
            word[n++] = *names++;
        }
        word[n] = 0;
        // Trailing blanks leave an empty word on the last round; testing n skips the search for
        // it.
        for (int i = 0; n && i < BR_PARAM_COUNT; i++) {
            if (!strcmp(br_param_defs[i].name, word)) {
                // The mask has 32 bits, so br_param_defs may have no more than 32 rows.
                mask |= 1u << i;
            }
        }
    }
    return mask;
}

// The preset values that differ from a new brush.
void SetPresetValues(int32_t index, brush_params_t *p) {
    // The cases follow the row order of the presets table. There is no default case: an index
    // outside 0 to 9 leaves the values as BR_CreateBrush set them.
    switch (index) {
    case 0:
        p->kind = BR_KIND_MAX;
        p->size = BR_ScaledSize(7);
        p->spacing = 0.025f;
        p->max_distance = 20;
        p->firm_size = 2.2f;
        p->min_size = 0.15f;
        break;
    case 1:
        p->size = BR_ScaledSize(2);
        p->min_distance = 0.01f;
        p->hardness = 0;
        p->flow = 0.5f;
        p->spacing = 0.15f;
        p->scatter_spread = 0.5f;
        p->min_size = 0.7f;
        p->firm_flow = 2.2f;
        break;
    case 2:
        p->blend = 13;
        p->size = BR_ScaledSize(22);
        p->opacity = 0.5f;
        p->spacing = 0.025f;
        p->firm_size = 2;
        p->min_size = 0.3f;
        p->firm_flow = 1.75f;
        p->firm_opacity = 1.75f;
        break;
    case 3:
        p->kind = BR_KIND_MAX;
        p->size = BR_ScaledSize(12);
        p->angle = 45;
        p->spacing = 0.05f;
        p->max_distance = 4;
        p->roundness = 0.25f;
        p->firm_size = 2;
        p->min_size = 0.2f;
        break;
    // The braces give the case's local variables a scope of their own; without them the later case
    // labels would jump over initialisations, which C++ does not allow.
    case 4: {
        p->size = BR_ScaledSize(36);
        p->spacing = 0.025f;
        p->flow = 0.5f;
        p->texture = 0.8f;
        p->jagged = 0.9f;
        p->interior = 0.8f;
        br_texture_desc_t *d = &p->deckle;
        // The larger scale applies once 96 scales to 192 or more, that is, from twice the base
        // size on.
        d->scale = BR_IsLargeInterface() ? 8.0f : 7.0f;
        d->exponent = 1.04f;
        const float weights[6] = {1, 1, 0.68f, 0.55f, 0.27f, 0.25f};
        memcpy(d->weights, weights, sizeof(weights));
        d->out_high = 0.8f;
        p->min_size = 0.5f;
        p->firm_flow = 1.75f;
        p->firm_opacity = 1.75f;
        p->firm_interior = 0.8f;
        p->min_interior = 0.3f;
        break;
    }
    case 5:
        p->size = BR_ScaledSize(20);
        p->spacing = 0.025f;
        p->firm_size = 1.8f;
        p->min_size = 0.25f;
        p->firm_flow = 1.8f;
        p->firm_opacity = 1.8f;
        break;
    case 6:
        p->size = BR_ScaledSize(24);
        p->spacing = 0.025f;
        p->max_distance = 2;
        p->texture = 0.8f;
        p->angle = 45;
        p->min_size = 0.25f;
        p->firm_flow = 1.75f;
        p->firm_opacity = 1.75f;
        break;
    case 7:
        p->size = BR_ScaledSize(48);
        p->spacing = 0.05f;
        p->hardness = 0;
        p->flow = 0.25f;
        p->firm_size = 1.75f;
        break;
    case 8:
        p->size = BR_ScaledSize(32);
        p->spacing = 0.05f;
        p->min_size = 0.25f;
        p->firm_opacity = 1.75f;
        break;
    case 9:
        p->kind = BR_KIND_SMUDGE;
        p->size = BR_ScaledSize(40);
        p->hardness = 0.5f;
        p->smudge = 0.8f;
        p->blur = 0;
        p->flow = 0.1f;
        p->spacing = 0.01f;
        p->min_distance = 1;
        p->max_distance = 2;
        p->size_max = 200;
        // The smudge brush has its own size curve. The pointer and the number of points belong
        // together and must be changed together.
        p->size_curve = br_size_curve_smudge;
        p->size_curve_points = BR_SIZE_CURVE_POINTS;
        break;
    }
}

// The job worker keeps running while start-up waits, so a short sleep
// between polls is enough.
void WaitPoll(int (*poll)(brush_t *), brush_t *brush) {
    // The poll does more than ask: it installs a finished result in the brush. It returns nonzero
    // at once when no job is posted, so waiting on an idle slot costs nothing. There is no time
    // limit, so a posted job needs a running worker.
    while (!poll(brush)) {
        usleep(1000);
    }
}

// The pictures of a brush's textures are made with the brush: they are
// small, and pages hold on to them before the brush is first needed.
void CreateTexturePictures(brush_t *brush) {
    // Only a brush that exposes the row gets a picture, and an existing one is kept. The pixels
    // come later, when BR_PollDeckle or BR_PollGrain installs the finished texture.
    if (BR_ExposesRow(brush, "deckle_scale") && !brush->deckle_image) {
        brush->deckle_image = BR_CreateImage("BRUSH-DECKLE", 256, 256, 0);
    }
    if (BR_ExposesRow(brush, "grain_scale") && !brush->grain_image) {
        brush->grain_image = BR_CreateImage("BRUSH-TEXTURE", 256, 256, 0);
    }
}

// An earlier job is waited for first, because posting overwrites deckle_job and the earlier result
// could then no longer be collected.
void InitDeckle(brush_t *brush) {
    WaitPoll(BR_PollDeckle, brush);
    brush->deckle_job = BR_CreateTextureJob(&brush->params.deckle);
}

// A tip drawn from a picture file keeps its file name from the preset.
void InitImageTip(brush_t *brush) {
    WaitPoll(BR_PollTipA, brush);
    // Unlike BR_InitTip, this leaves tip_a_name alone, and BR_UpdateJobs passes the same name on
    // when it rebuilds the tip later.
    brush->tip_a_job = BR_CreateOnceTipJob(1.0f - brush->params.hardness,
                                       (int32_t)(brush->params.flags & BRF_TIP_A_VARIANT), brush->tip_a_name);
}

int GuidIsZero(const brush_t *b) {
    for (int i = 0; i < 16; i++) {
        if (b->guid[i]) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

// Makes the first tip from its numbers alone. Clearing the name matters beyond this call, since
// BR_UpdateJobs hands tip_a_name to each later rebuild.
void BR_InitTip(brush_t *brush) {
    WaitPoll(BR_PollTipA, brush);
    brush->tip_a_name[0] = 0;
    // A jagged brush uses its jagged value, others the complement of hardness: hardness 0.75 gives
    // 0.25. TipAValue in br_jobs.cpp applies the same rule and must stay in step, as the finished
    // tip is compared with it.
    float value = (brush->params.flags & BRF_JAGGED) ? brush->params.jagged : 1.0f - brush->params.hardness;
    brush->tip_a_job = BR_CreateOnceTipJob(value, (int32_t)(brush->params.flags & BRF_TIP_A_VARIANT), "");
}

void BR_PrepareBrush(brush_t *brush) {
    if (!brush || !brush->deferred) {
        return;
    }
    // Cleared before anything is posted, so the work is done once however often this is called. It
    // also lets BR_UpdateJobs, which skips deferred brushes, look after this brush from now on.
    brush->deferred = 0;
    // A file name in the brush selects the picture tip; an empty one selects the computed tip. The
    // second tip is not posted here but by BR_UpdateSecondTip.
    if (brush->tip_a_name[0]) {
        InitImageTip(brush);
    } else {
        BR_InitTip(brush);
    }
    if (BR_ExposesRow(brush, "deckle_scale")) {
        InitDeckle(brush);
    }
    if (BR_ExposesRow(brush, "grain_scale")) {
        BR_InitGrainImage(brush);
    }
}

// Waits only for a brush that is still deferred. One prepared earlier returns at once, even if its
// jobs are still running.
void BR_PrepareBrushNow(brush_t *brush) {
    if (!brush || !brush->deferred) {
        return;
    }
    BR_PrepareBrush(brush);
    if (!job_initialised) {
        return;  // nobody would run the jobs: a stroke waits for them instead
    }
    int (*const polls[4])(brush_t *) = {BR_PollTipA, BR_PollTipB, BR_PollDeckle, BR_PollGrain};
    for (auto poll : polls) {
        WaitPoll(poll, brush);
    }
}

// Creating the picture after posting the job is fine: the result is copied into it by
// BR_PollGrain, which cannot run before this function returns, as both belong to the main thread.
void BR_InitGrainImage(brush_t *brush) {
    WaitPoll(BR_PollGrain, brush);
    brush->grain_job = BR_CreateTextureJob(&brush->params.grain);
    if (!brush->grain_image) {
        brush->grain_image = BR_CreateImage("BRUSH-TEXTURE", 256, 256, 0);
    }
}

void BR_Init(void) {
    uint32_t start = Std_Milliseconds();
    memset(br_texture_zero, 0, sizeof(br_texture_zero));
    BR_InitTables();
    memset(&br_dab_cache, 0, sizeof(br_dab_cache));

    for (int i = 0; i < BR_PARAM_COUNT; i++) {
        // ExposedMask takes its bit numbers from positions in the table, so each row's own index
        // has to agree with its position.
        ASSERT(br_param_defs[i].index == i);
    }
    Cmd_AddCommands(br_commands);
    Print_Printfln("Loading brushes...");

    // Keeps the brushes by table index, so the slots below can be filled without relying on the
    // order of the linked list.
    brush_t *made[BR_PRESET_COUNT];
    for (int32_t i = 0; i < BR_PRESET_COUNT; i++) {
        const preset_t *ps = &presets[i];
        uint32_t begun = Std_Milliseconds();
        brush_t *b = BR_CreateBrush(ExposedMask(ps->exposed));
        made[i] = b;
        b->params.flags = ps->flags;
        SetPresetValues(i, &b->params);
        strncpy(b->path, ps->path, BR_PATH_SIZE - 1);
        BR_SetBrushGuid(b, ps->guid);
        Str_WideCopy(b->name, *ps->name, BR_NAME_SIZE);
        // Taken before the user's values are loaded, so defaults holds the pure preset.
        // BR_PaintSpiral draws the preview from it; loading first would mix the user's changes in.
        b->defaults = b->params;
        // Index 6 is the flat brush, whose first tip comes from a picture. The name must be set
        // before BR_PrepareBrush looks at it.
        if (i == 6) {
            strncpy(b->tip_a_name, FLAT_TIP_FILE, BR_PATH_SIZE - 1);
        }
        BR_LoadBrushParams(b);
        CreateTexturePictures(b);
        // From here on the brush has its values but no tip or texture jobs; BR_PrepareBrush posts
        // them when it is first called for the brush.
        b->deferred = 1;
        b->load_time = (int32_t)(Std_Milliseconds() - begun);
    }

    // Each slot is a brush and a pointer to that brush's params. The two must be set as a pair, or
    // the values in use would belong to another brush.
    br.smudge = made[9];
    br.smudge_params = &made[9]->params;
    br.eraser = made[8];
    br.eraser_params = &made[8]->params;
    // The ink preset stays the choice when nothing is stored or the stored path matches no brush.
    brush_t *paint = made[0];
    char16_t stored[BR_PATH_SIZE];
    if (MT_GetVariable("current_paint_brush", stored, BR_PATH_SIZE)) {
        // Three bytes for each UTF-16 unit are enough for UTF-8: one unit needs at most three, and
        // a surrogate pair needs four for its two units.
        char narrow[BR_PATH_SIZE * 3];
        Str_WideToNarrow(narrow, stored, (int)sizeof(narrow));
        for (brush_t *b = br.first; b; b = b->next) {
            if (!strcasecmp(b->path, narrow)) {
                paint = b;
                break;
            }
        }
    }
    br.paint = paint;
    br.paint_params = &paint->params;
    br.active = paint;
    br.params = &paint->params;
    // The brush in use is the one the first stroke paints with: its jobs are
    // posted now, so that the first stroke finds it ready. The eraser and
    // the smudge brush are made when they are chosen or painted with.
    BR_PrepareBrush(br.active);

    for (brush_t *b = br.first; b; b = b->next) {
        Print_Printfln("...loaded %s (%i ms)", b->path, b->load_time);
    }
    for (brush_t *b = br.first; b; b = b->next) {
        if (GuidIsZero(b)) {
            Win_ReportAssert("Brush %s have zero as GUID", b->path);
        }
        // Starting at the next brush compares each pair once and no brush with itself: ten brushes
        // make 45 comparisons.
        for (brush_t *o = b->next; o; o = o->next) {
            if (!memcmp(b->guid, o->guid, 16)) {
                Win_ReportAssert("Brush %s and %s have the same GUID", b->path, o->path);
            }
        }
    }
    Print_Printfln("Loaded brushes in %.3f seconds", (Std_Milliseconds() - start) / 1000.0);
}

void BR_Shutdown(void) {
    Cmd_RemoveCommands(br_commands);
    // BR_FreeBrush takes the brush out of the list and so moves br.first on, which ends the loop.
    // The dab cache must still be intact here, because retiring a tip drops its entries from it.
    while (br.first != nullptr) {
        BR_FreeBrush(br.first);
    }
    // Purging comes before the memset, which would otherwise wipe the cache's record of the dabs
    // it still holds.
    BR_PurgeDabCache();
    memset(&br_dab_cache, 0, sizeof(br_dab_cache));
    BR_FreePools();
    memset(&br, 0, sizeof(br));
}

void BR_SaveSettings(void) {
    MT_BeginVariableBatch();
    // The serial of the last paint brush written is remembered, so an unchanged choice is not
    // written again.
    if (br.paint && br.paint->serial != br.saved_paint_serial) {
        char16_t wide[256];
        char path[256];
        memcpy(path, br.paint->path, 255);
        path[255] = 0;
        // When the conversion fails, nothing is stored and the remembered serial stays as it was,
        // so the next save tries again.
        if (Str_Utf8ToWide(wide, path, 256) >= 0) {
            Spin_Lock(&settings_lock);
            MT_SetVariable("current_paint_brush", wide);
            Spin_Unlock(&settings_lock);
            br.saved_paint_serial = br.paint->serial;
        }
    }
    for (brush_t *b = br.first; b; b = b->next) {
        // The comparison covers the raw bytes of the whole struct, generation included. A newly
        // installed tip or texture raises generation, so it causes a save even if the user changed
        // nothing.
        if (b->saved_valid && memcmp(&b->saved, &b->params, sizeof(brush_params_t)) == 0) {
            continue;
        }
        BR_SaveBrushParams(b);
        // Copying the struct as bytes carries any padding along, so an untouched brush compares
        // equal next time.
        memcpy(&b->saved, &b->params, sizeof(brush_params_t));
        b->saved_valid = 1;
    }
    MT_EndVariableBatch();
}
