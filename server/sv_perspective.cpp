// The document's perspective guide: its creation and the moving of its points.
#include "server/sv_perspective.h"

#include <math.h>
#include <string.h>

#include "server/sv_local.h"
#include "utilities/print.h"

const char16_t *textInvalidPerspectivePoint = u"Invalid perspective point";

// The interface metric that spaces a new guide: 100 pixels at 96 dpi.
#define PERSPECTIVE_METRIC 100

void SV_CreatePerspective(int32_t with_change) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr || (snapshot->perspectiveSet && !with_change)) {
        return;
    }
    if (with_change) {
        snapshot = SV_BeginChange(textSnapshotCreatePerspective, nullptr, 0);
        if (snapshot == nullptr) {
            return;
        }
    } else {
        snapshot->header.access_time = sv.frame_clock;
    }
    SV_MarkDirty(&snapshot->header);
    float k = (float)SV_InterfaceLength(PERSPECTIVE_METRIC) * exp2f(sv.view_zoom);
    float cx = sv.view_position[0];
    float cy = sv.view_position[1];
    snapshot->perspectiveCount = 2;
    snapshot->perspectivePoint1[0] = cx - 5 * k;
    snapshot->perspectivePoint1[1] = cy;
    snapshot->perspectivePoint2[0] = cx + 5 * k;
    snapshot->perspectivePoint2[1] = cy;
    snapshot->perspectivePoint3[0] = cx;
    snapshot->perspectivePoint3[1] = cy + 10 * k;
}

// Projects the third point onto the segment between the first two and keeps
// its distance from their line, so it can never pass an end of the segment.
static void KeepThirdPointBetween(snapshot_t *snapshot) {
    const float *p0 = snapshot->perspectivePoint1;
    const float *p1 = snapshot->perspectivePoint2;
    float *p2 = snapshot->perspectivePoint3;
    float dx = p1[0] - p0[0];
    float dy = p1[1] - p0[1];
    float length2 = dx * dx + dy * dy;
    float t = 0;
    float nx = 0, ny = 0;
    if (length2 > 0) {
        t = ((p2[0] - p0[0]) * dx + (p2[1] - p0[1]) * dy) / length2;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        float length = sqrtf(length2);
        nx = -dy / length;
        ny = dx / length;
    }
    float s = (nx * p2[0] + ny * p2[1]) - (nx * p1[0] + ny * p1[1]);
    p2[0] = p0[0] + t * dx + s * nx;
    p2[1] = p0[1] + t * dy + s * ny;
}

int SV_MovePerspectivePoint(int32_t index, float x, float y) {
    // Indexes and points come from console lines too: refused, not asserted.
    if (index < 0 || index > 2 || !isfinite(x) || !isfinite(y)) {
        Print_ErrorWide(textInvalidPerspectivePoint);
        return ERR_UNEXPECTED_TOKEN;
    }
    if (sv_current_snapshot == nullptr || sv_current_snapshot->perspectiveLock) {
        return 0;
    }
    // One key for every move: dragging a point makes one history step.
    snapshot_t *snapshot = SV_BeginChange(textSnapshotMovePerspectivePoint, "__perspective_move", 0);
    if (snapshot == nullptr) {
        return 0;
    }
    float *points[3] = {snapshot->perspectivePoint1, snapshot->perspectivePoint2, snapshot->perspectivePoint3};
    snapshot->perspectiveSet = 1;
    points[index][0] = x;
    points[index][1] = y;
    if (snapshot->perspectiveHorz && index < 2) {
        points[1 - index][1] = y;
    }
    KeepThirdPointBetween(snapshot);
    SV_MarkDirty(&snapshot->header);
    return 0;
}

// ---------------------------------------------------------------------------
// What the line modes read and change of the document

static snapshot_t *UsedSnapshot(void) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot != nullptr) {
        snapshot->header.access_time = sv.frame_clock;  // used in this frame
    }
    return snapshot;
}

static int LineModePerspective(float points[3][2], int32_t *count) {
    const snapshot_t *snapshot = UsedSnapshot();
    if (snapshot == nullptr) {
        return 0;
    }
    memcpy(points[0], snapshot->perspectivePoint1, sizeof(points[0]));
    memcpy(points[1], snapshot->perspectivePoint2, sizeof(points[1]));
    memcpy(points[2], snapshot->perspectivePoint3, sizeof(points[2]));
    *count = snapshot->perspectiveCount;
    return 1;
}

static void LineModePlacePerspective(void) {
    snapshot_t *snapshot = UsedSnapshot();
    if (snapshot != nullptr && snapshot->perspectiveSet == 0) {
        SV_MarkDirty(&snapshot->header);
        snapshot->perspectiveSet = 1;
    }
}

static void LineModePlaceSymmetry(void) {
    snapshot_t *snapshot = UsedSnapshot();
    if (snapshot != nullptr && snapshot->symmetryShown && snapshot->symmetrySet == 0) {
        SV_MarkDirty(&snapshot->header);
        snapshot->symmetrySet = 1;
    }
}

const lm_document_t sv_line_mode_document = {LineModePerspective, LineModePlacePerspective, LineModePlaceSymmetry};
