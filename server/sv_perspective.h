// The perspective guide of a snapshot: two vanishing points and a third
// point that stays between them, which the line modes draw towards.
#pragma once

#include <stdint.h>

#include "brush/lm_document.h"

void SV_CreatePerspective(int32_t with_change);
// 0, or ERR_UNEXPECTED_TOKEN for an index outside 0..2 or a point that is not
// a finite number (refused with an error).
int SV_MovePerspectivePoint(int32_t index, float x, float y);

// The engine's side of the line modes' document table: SV_Init puts it in
// place, the shut-down takes it away.
extern const lm_document_t sv_line_mode_document;
