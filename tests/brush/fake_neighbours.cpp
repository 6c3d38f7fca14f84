/*
 * Empties a stroke's pending list, a circular list whose head lies in the stroke itself, either by
 * copying and freeing each dab or by relinking it to the done list.
 */
#include "tests/brush/fake_neighbours.h"

#include <math.h>
#include <string.h>

#include "brush/br_alloc.h"
#include "utilities/mem_heap.h"

namespace {

void Unlink(br_link_t *link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    // A link off any list points to itself, like an empty head.
    link->next = link->prev = link;
}

void Append(br_link_t *head, br_link_t *link) {
    link->prev = head->prev;
    link->next = head;
    head->prev->next = link;
    head->prev = link;
}

}  // namespace

std::vector<fake_dab_t> Fake_TakeDabs(stroke_t *stroke) {
    std::vector<fake_dab_t> dabs;
    while (stroke->pending.next != &stroke->pending) {
        // The cast holds only while the link is the first member of dab_t.
        dab_t *d = (dab_t *)stroke->pending.next;
        dabs.push_back({d->stage, d->x, d->y, d->major, d->minor, d->angle, d->placed_opacity, d->placed_flow,
                        d->placed_bristle, d->placed_texture, d->placed_interior, d->mirror, d->flags});
        BR_FreeDab(d);
    }
    return dabs;
}

void Fake_MoveDabsToDone(stroke_t *stroke) {
    while (stroke->pending.next != &stroke->pending) {
        br_link_t *link = stroke->pending.next;
        // Unlink comes first because Append overwrites both of the link's pointers.
        Unlink(link);
        Append(&stroke->done, link);
    }
}

stroke_tile_t *Fake_AddTile(stroke_t *stroke) { return BR_CreateStrokeTile(stroke, 0, 0, 0, nullptr); }
