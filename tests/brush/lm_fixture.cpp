/*
 * Feeds samples to the line modes through lm_callbacks and collects what comes out in one static
 * list of calls. SetUp resets the line modes' globals, points their document table at
 * fake_document and empties the list. LM_SetLineMode then receives the recording sinks, which
 * append to the list until Take hands it over.
 */
#include "tests/brush/lm_fixture.h"

#include <string.h>

#include "tests/common/test_env.h"
#include "utilities/mt_system.h"

// ---- the document, through the line modes' table --------------------------------

FakeDocument fake_document;

static int DocumentPerspective(float points[3][2], int32_t *count) {
    if (!fake_document.open) {
        return 0;
    }
    // Copies all three points whatever the count is; the caller learns from the count how many of
    // them apply.
    memcpy(points, fake_document.points, sizeof(fake_document.points));
    *count = fake_document.count;
    return 1;
}
static void DocumentPlacePerspective(void) { fake_document.placed_perspective++; }
static void DocumentPlaceSymmetry(void) { fake_document.placed_symmetry++; }

// ---- recording sinks ----------------------------------------------------------

static std::vector<SinkCall> calls;

static void Record(char kind, std::initializer_list<float> values, int32_t flags = 0, int32_t device = 0) {
    // Zeroed first, so components a sink doesn't pass compare as 0.
    SinkCall call = {};
    call.kind = kind;
    call.flags = flags;
    call.device = device;
    // There is no bounds check: v holds seven values, just what RecordSample passes, so a longer
    // list would overrun it.
    int i = 0;
    for (float v : values) {
        call.v[i++] = v;
    }
    calls.push_back(call);
}

static void RecordSample(char kind, const pen_sample_t *s) {
    Record(kind, {s->x, s->y, s->pressure, s->tilt_x, s->tilt_y, s->rotation, (float)s->time}, s->flags, s->device);
}
static void SinkBegin(const pen_sample_t *s) { RecordSample('B', s); }
static void SinkPoint(const pen_sample_t *s) { RecordSample('P', s); }
static void SinkVectorA(float a, float b, float c) { Record('A', {a, b, c}); }
static void SinkVectorB(float a, float b, float c) { Record('V', {a, b, c}); }
static void SinkEnd(void) { Record('E', {}); }
// Filled by position: the point sink comes last, after the end sink.
static const lm_sinks_t recorder = {SinkBegin, SinkVectorA, SinkVectorB, SinkEnd, SinkPoint};

void LineModeTest::SetUp() {
    TestEnv_Home();
    calls.clear();
    fake_document = FakeDocument();
    lm_document = {DocumentPerspective, DocumentPlacePerspective, DocumentPlaceSymmetry};
    memset(&lm_state, 0, sizeof(lm_state));
    lm_guides = {};
    lm_guides.selected_handle = -1;
    lm_guides.active_axis = -1;
    lm_guides.iso_angle = 30;
    // An identity pressure curve keeps the golden paths readable; the curve
    // has tests of its own.
    lm_pressure_min = 0;
    lm_pressure_max = 1;
    lm_pressure_firm = 1;
    lm_smooth_filter = 10;
    lm_smooth_catch_up = 1;
    lm_ruler_clip = 0;
    win_scale_level = 0;
}

// Empties the table so that nothing keeps calling into the fake document after the test.
void LineModeTest::TearDown() { lm_document = lm_document_t(); }

void LineModeTest::StrokeOpen(int mode, int window, float distance, const std::vector<Sample> &samples) {
    LM_SetLineMode(mode, window, distance, &recorder);
    for (size_t i = 0; i < samples.size(); i++) {
        const Sample &s = samples[i];
        // The callback is read from the table again for each sample, after LM_SetLineMode has run.
        // With no samples neither begin nor point is called, though Stroke still calls end.
        lm_sample_fn_t fn = i == 0 ? lm_callbacks.begin : lm_callbacks.point;
        fn(&s);
    }
}

std::vector<SinkCall> LineModeTest::Stroke(int mode, int window, float distance, const std::vector<Sample> &samples) {
    StrokeOpen(mode, window, distance, samples);
    lm_callbacks.end();
    return Take();
}

std::vector<SinkCall> LineModeTest::Take() {
    std::vector<SinkCall> out;
    // The swap leaves the recorder empty, so the next Take returns only later calls.
    out.swap(calls);
    return out;
}

std::vector<SinkCall> LineModeTest::Only(const std::vector<SinkCall> &all, char kind) {
    std::vector<SinkCall> out;
    for (const SinkCall &c : all) {
        if (c.kind == kind) {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<Sample> Path(float x0, float y0, float x1, float y1, int count) {
    std::vector<Sample> out;
    for (int i = 0; i < count; i++) {
        // Both ends are included: five samples from 0 to 100 give 0, 25, 50, 75 and 100. A single
        // sample stays at the start instead of dividing by zero.
        float f = count > 1 ? (float)i / (float)(count - 1) : 0;
        out.push_back({x0 + (x1 - x0) * f, y0 + (y1 - y0) * f, 1, 0, 0, 0, (float)i * 0.01f});
    }
    return out;
}
