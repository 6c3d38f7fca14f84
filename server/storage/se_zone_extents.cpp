// The container file's extent records, their buckets by digest and the
// free-space index. What must never happen: an extent placed over bytes
// that another one holds, committed or not; every extent lies in one list
// in offset order, and space is found only in the gaps that list leaves.
#include "server/storage/se_zone_local.h"

#include <string.h>

se_extent_t *SE_ZoneTakeExtent(se_zone_t *zone) {
    if (!zone->free_records) {
        se_extent_t *block = (se_extent_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__,
                                                              (int64_t)sizeof(se_extent_t) * SE_ZONE_EXTENT_REFILL);
        for (int i = 0; i < SE_ZONE_EXTENT_REFILL; i++) {
            block[i].next = zone->free_records;
            zone->free_records = &block[i];
        }
    }
    se_extent_t *e = zone->free_records;
    zone->free_records = e->next;
    memset(e, 0, sizeof(*e));
    return e;
}

void SE_ZoneInsertAfter(se_extent_t *pred, se_extent_t *e) {
    e->prev = pred;
    e->next = pred->next;
    pred->next->prev = e;
    pred->next = e;
}

void SE_ZoneAddToBucket(se_zone_t *zone, se_extent_t *e) {
    int b = SE_ZoneBucketOf(e->digest);
    e->chain = zone->buckets[b];
    zone->buckets[b] = e;
}

se_extent_t *SE_ZoneFindInBucket(se_zone_t *zone, const uint8_t *digest) {
    for (se_extent_t *e = zone->buckets[SE_ZoneBucketOf(digest)]; e; e = e->chain) {
        if (memcmp(e->digest, digest, 20) == 0) {
            return e;
        }
    }
    return nullptr;
}

void SE_ZoneRemoveFromBucket(se_zone_t *zone, se_extent_t *e) {
    se_extent_t **link = &zone->buckets[SE_ZoneBucketOf(e->digest)];
    while (*link) {
        if (*link == e) {
            *link = e->chain;
            return;
        }
        link = &(*link)->chain;
    }
}

// ---------------------------------------------------------------------------
// The free-space index: a treap of the extents that are followed by free
// space, ordered by where that space starts, each node holding the largest
// gap of its subtree. First fit, placing and freeing cost O(log n) instead
// of a walk along the extent list.

static int GapBefore(const se_extent_t *a, const se_extent_t *b) {
    int64_t ka = SE_ZoneEndOf(a), kb = SE_ZoneEndOf(b);
    // Two gaps never start at one place; the addresses only keep the order
    // total, so that a damaged list cannot lose a node.
    return ka != kb ? ka < kb : (uintptr_t)a < (uintptr_t)b;
}

static void GapPull(se_extent_t *n) {
    int64_t m = n->gap;
    if (n->gap_left && n->gap_left->gap_max > m) {
        m = n->gap_left->gap_max;
    }
    if (n->gap_right && n->gap_right->gap_max > m) {
        m = n->gap_right->gap_max;
    }
    n->gap_max = m;
}

// Every node of a goes before every node of b.
static se_extent_t *GapMerge(se_extent_t *a, se_extent_t *b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    if (a->gap_rank >= b->gap_rank) {
        a->gap_right = GapMerge(a->gap_right, b);
        GapPull(a);
        return a;
    }
    b->gap_left = GapMerge(a, b->gap_left);
    GapPull(b);
    return b;
}

// Splits t into the nodes before x and the others.
static void GapSplit(se_extent_t *t, const se_extent_t *x, se_extent_t **before, se_extent_t **after) {
    if (!t) {
        *before = *after = nullptr;
    } else if (GapBefore(t, x)) {
        GapSplit(t->gap_right, x, &t->gap_right, after);
        GapPull(t);
        *before = t;
    } else {
        GapSplit(t->gap_left, x, before, &t->gap_left);
        GapPull(t);
        *after = t;
    }
}

static se_extent_t *GapInsert(se_extent_t *t, se_extent_t *x) {
    if (!t) {
        return x;
    }
    if (x->gap_rank > t->gap_rank) {
        GapSplit(t, x, &x->gap_left, &x->gap_right);
        GapPull(x);
        return x;
    }
    if (GapBefore(x, t)) {
        t->gap_left = GapInsert(t->gap_left, x);
    } else {
        t->gap_right = GapInsert(t->gap_right, x);
    }
    GapPull(t);
    return t;
}

static se_extent_t *GapErase(se_extent_t *t, se_extent_t *x) {
    if (!t) {
        return nullptr;
    }
    if (t == x) {
        return GapMerge(t->gap_left, t->gap_right);
    }
    if (GapBefore(x, t)) {
        t->gap_left = GapErase(t->gap_left, x);
    } else {
        t->gap_right = GapErase(t->gap_right, x);
    }
    GapPull(t);
    return t;
}

void SE_ZoneGapRemove(se_zone_t *zone, se_extent_t *e) {
    if (e->gap > 0) {
        zone->gaps = GapErase(zone->gaps, e);
        e->gap = 0;
        e->gap_max = 0;
        e->gap_left = e->gap_right = nullptr;
    }
}

// Sets the extent's node from the space up to its successor; the space
// after the last extent is no node.
void SE_ZoneGapUpdate(se_zone_t *zone, se_extent_t *e) {
    int64_t gap = e->next == &zone->extents ? 0 : e->next->offset - SE_ZoneEndOf(e);
    if (gap == e->gap || (gap <= 0 && e->gap == 0)) {
        return;
    }
    SE_ZoneGapRemove(zone, e);
    if (gap > 0) {
        zone->gap_seed = zone->gap_seed * 6364136223846793005ull + 1442695040888963407ull;
        e->gap_rank = (uint32_t)(zone->gap_seed >> 32);
        e->gap = gap;
        e->gap_max = gap;
        zone->gaps = GapInsert(zone->gaps, e);
    }
}

// The lowest gap of at least size bytes, or null.
static se_extent_t *GapFirstFit(se_zone_t *zone, int64_t size) {
    se_extent_t *n = zone->gaps;
    if (!n || n->gap_max < size) {
        return nullptr;
    }
    for (;;) {
        if (n->gap_left && n->gap_left->gap_max >= size) {
            n = n->gap_left;
        } else if (n->gap >= size) {
            return n;
        } else {
            n = n->gap_right;
        }
    }
}

// Links an extent into the list after pred and notes the gaps that changed.
void SE_ZonePlaceAfter(se_zone_t *zone, se_extent_t *pred, se_extent_t *e) {
    SE_ZoneInsertAfter(pred, e);
    SE_ZoneGapUpdate(zone, pred);
    SE_ZoneGapUpdate(zone, e);
}

// Takes an extent out of the list and recycles its record; its space
// joins the gap before it.
void SE_ZoneUnlink(se_zone_t *zone, se_extent_t *e) {
    se_extent_t *pred = e->prev;
    SE_ZoneGapRemove(zone, e);
    pred->next = e->next;
    e->next->prev = pred;
    SE_ZoneGapUpdate(zone, pred);
    e->next = zone->free_records;
    zone->free_records = e;
}

// An extent with no blob id left (or a table) goes at the next commit.
void SE_ZoneDoom(se_zone_t *zone, se_extent_t *e) {
    if (!e->doomed) {
        e->doomed = 1;
        e->doomed_next = zone->doomed;
        zone->doomed = e;
    }
}

void SE_ZoneResetExtents(se_zone_t *zone) {
    se_extent_t *head = &zone->extents;
    se_extent_t *e = head->next;
    while (e && e != head) {
        se_extent_t *next = e->next;
        e->next = zone->free_records;
        zone->free_records = e;
        e = next;
    }
    memset(head, 0, sizeof(*head));
    head->next = head;
    head->prev = head;
    head->offset = SE_ZONE_DATA_OFFSET;
    head->size = 0;
    memset(zone->buckets, 0, sizeof(zone->buckets));
    zone->gaps = nullptr;
    zone->doomed = nullptr;
}

// First fit in offset order: returns the extent after which a new extent of
// the size goes, or null when only the space after the last extent would
// hold it and that space does not count.
se_extent_t *SE_ZoneFindGap(se_zone_t *zone, int64_t size, int allow_tail) {
    se_extent_t *head = &zone->extents;
    if (size <= 0) {
        return head;  // the head ends at 100 and nothing starts before it
    }
    se_extent_t *fit = GapFirstFit(zone, size);
    if (fit) {
        return fit;
    }
    return allow_tail ? head->prev : nullptr;
}

se_extent_t *SE_ZoneAllocExtent(se_zone_t *zone, const uint8_t *key, int32_t size) {
    se_extent_t *pred = SE_ZoneFindGap(zone, size, 1);
    se_extent_t *e = SE_ZoneTakeExtent(zone);
    memcpy(e->digest, key, 20);
    e->size = size;
    e->offset = pred == &zone->extents ? SE_ZONE_DATA_OFFSET : SE_ZoneEndOf(pred);
    SE_ZonePlaceAfter(zone, pred, e);
    if (!SE_ZoneIsZeroDigest(key)) {
        SE_ZoneAddToBucket(zone, e);
    }
    return e;
}
