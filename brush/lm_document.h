// Where the line modes and the image engine meet: what the line modes read
// and change of the document the user sees (the perspective guide and the
// symmetry line). The engine fills the table while it runs and empties it
// at shut-down; with an empty table the line modes draw freehand and leave
// the document alone.
#pragma once

#include <stdint.h>

struct lm_document_t {
    // The perspective guide's three points and how many vanishing points are
    // in use (1 to 3); 0 when there is no document.
    int (*perspective)(float points[3][2], int32_t *count);
    // Drawing with the perspective mode puts the guide into the document.
    void (*place_perspective)(void);
    // Drawing while the symmetry line shows puts the line into the document.
    void (*place_symmetry)(void);
};

extern lm_document_t lm_document;
