// Consistency checks of a stored document: decoded reads of blobs and the
// head's list of ids against the blobs present.
#include "server/x9_assert.h"

#include <stdlib.h>
#include <string.h>

#include "server/x9_compress.h"
#include "server/x9_daemon.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"

int64_t X9_ReadDecoded(const se_engine_t *engine, void *handle, int32_t id, uint8_t **out_bytes, int line) {
    *out_bytes = nullptr;
    int32_t size = 0;
    void *stored = nullptr;
    int err = engine->read(handle, id, &size, &stored);
    if (err != 0) {
        return err;
    }
    int32_t raw = -1;
    if (size >= 5) {
        memcpy(&raw, (const uint8_t *)stored + 1, 4);
    }
    if (raw < 0 || raw > X9_MAX_RAW_SIZE) {
        engine->free(handle, stored);
        return ERR_FILE_IS_CORRUPT;
    }
    uint8_t *bytes = (uint8_t *)Heap_LockedMalloc(nullptr, "x9_assert", line, raw);
    int64_t n = X9_Decompress(bytes, stored, size);
    engine->free(handle, stored);
    if (n != raw) {
        Heap_LockedFree(bytes);
        return ERR_FILE_IS_CORRUPT;
    }
    *out_bytes = bytes;
    return raw;
}

enum { MAX_HEAD_ID = 1 << 24 };

// A head naming an id beyond any real document is damaged: 0.
static int MarkUsed(uint8_t **used, int64_t *map_size, int64_t id) {
    if (id < 0 || id >= MAX_HEAD_ID) {
        return 0;
    }
    if (id >= *map_size) {
        int64_t grown = *map_size;
        while (grown <= id) {
            grown <<= 1;
        }
        *used = (uint8_t *)Heap_LockedRealloc(nullptr, __FILE__, __LINE__, *used, grown);
        memset(*used + *map_size, 0, (size_t)(grown - *map_size));
        *map_size = grown;
    }
    (*used)[id] = 1;
    return 1;
}

// The blob lines of a head ("T <id> ..." with words of plain characters) are
// read here without the tokenizer, which copied every word of every line: at
// each commit the head holds a line per blob. A line this cannot read the
// same way the tokenizer does is left to the tokenizer. Returns the id and
// moves the position to the line's end, or returns -1 and moves nothing.
static int64_t FastBlobLine(msg_t *head) {
    const uint8_t *text = head->data;
    int32_t p = head->readpos;
    while (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n') {
        p++;
    }
    if (text[p] != 'T' || (text[p + 1] != ' ' && text[p + 1] != '\t')) {
        return -1;
    }
    p += 2;
    while (text[p] == ' ' || text[p] == '\t' || text[p] == '\r') {
        p++;
    }
    int64_t id = 0;
    int digits = 0;
    while (text[p] >= '0' && text[p] <= '9') {
        id = id * 10 + (text[p] - '0');
        p++;
        if (++digits > 9) {
            return -1;
        }
    }
    if (digits == 0) {
        return -1;
    }
    // The rest of the line: only words and blanks, nothing that quotes,
    // comments or opens a block, and no other control character.
    for (;; p++) {
        uint8_t c = text[p];
        if (c == '\n' || c == 0) {
            break;
        }
        if (c == '"' || c == '/' || c == '{' || c == '}' || (c < 32 && c != '\t' && c != '\r')) {
            return -1;
        }
    }
    head->readpos = p;
    return id;
}

int X9_ReadHeadIds(msg_t *head, x9_head_ids_t *out) {
    memset(out, 0, sizeof(*out));
    // The token readers need the text to end with its terminator.
    if (!Msg_IsTerminated(head)) {
        return 0;
    }
    if (Msg_ExpectToken(head, "head") || Msg_ExpectToken(head, "version")) {
        return 0;
    }
    const char *number = Msg_ReadToken(head, 1);
    char *end;
    long version = strtol(number, &end, 10);
    if (end == number || *end || version < 10 || version > 20 || Msg_ExpectToken(head, "{")) {
        return 0;
    }
    int64_t map_size = 256;
    uint8_t *used = (uint8_t *)Heap_LockedMalloc(nullptr, __FILE__, __LINE__, map_size);
    memset(used, 0, (size_t)map_size);
    int ok = 1;
    for (;;) {
        int64_t fast = FastBlobLine(head);
        if (fast >= 0) {
            if (!MarkUsed(&used, &map_size, fast)) {
                ok = 0;
                break;
            }
            continue;
        }
        const char *token = Msg_ExpectToken(head, "}");
        if (token == nullptr || !token[0]) {
            break;
        }
        if (strcmp(token, "T") == 0) {
            const char *digits = Msg_ReadToken(head, 0);
            if (digits[0] < '0' || digits[0] > '9') {
                ok = 0;
                break;
            }
            if (!MarkUsed(&used, &map_size, strtol(digits, nullptr, 10))) {
                ok = 0;
                break;
            }
            Msg_SkipLine(head);
        } else if (strcmp(token, "{") == 0) {
            Msg_SkipBlock(head);
        } else {
            Msg_SkipLine(head);
        }
    }
    if (!ok) {
        Heap_LockedFree(used);
        return 0;
    }
    out->used = used;
    out->size = map_size;
    out->ok = 1;
    return 1;
}

int X9_CheckHeadIds(const se_engine_t *engine, void *handle, const x9_head_ids_t *ids) {
    if (!ids->ok) {
        return 0;
    }
    for (int64_t id = 0; id < ids->size; id++) {
        if (!ids->used[id] && engine->in_use(handle, (int32_t)id)) {
            return 0;
        }
    }
    return 1;
}

void X9_FreeHeadIds(x9_head_ids_t *ids) {
    if (ids->used) {
        Heap_LockedFree(ids->used);
    }
    memset(ids, 0, sizeof(*ids));
}

int X9_AssertFile(const se_engine_t *engine, void *handle, msg_t *head) {
    x9_head_ids_t ids;
    X9_ReadHeadIds(head, &ids);
    int ok = X9_CheckHeadIds(engine, handle, &ids);
    X9_FreeHeadIds(&ids);
    return ok;
}
