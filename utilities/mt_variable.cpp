// Settings: cached values read from and written to the settings store.
#include "utilities/mt_variable.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sys/sys_registry.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_sprintf.h"
#include "utilities/print.h"
#include "utilities/spin.h"

volatile int32_t settings_lock;

static setting_t settings_head = {&settings_head, &settings_head, {0}, {0}};

#define RING_COUNT 8
#define RING_SIZE 1024

static char ring_string[RING_COUNT][RING_SIZE];
static int ring_string_index;
static char16_t ring_wide[RING_COUNT][RING_SIZE];
static int ring_wide_index;

static int WideLength(const char16_t *text) {
    int n = 0;
    while (text[n]) {
        n++;
    }
    return n;
}

static int WideEqual(const char16_t *a, const char16_t *b) {
    while (*a && *a == *b) {
        a++, b++;
    }
    return *a == *b;
}

// Copies at most n - 1 units and terminates.
static void WideCopy(char16_t *to, const char16_t *from, int n) {
    int i = 0;
    for (; i < n - 1 && from[i]; i++) {
        to[i] = from[i];
    }
    to[i] = 0;
}

// The key's value name: each byte of the setting's name becomes one unit.
// Names of 128 or more bytes are never stored, so they name nothing in the
// key either (cutting them short would reach another setting's value).
static int WidenName(const char *name, char16_t *wide) {
    size_t length = strlen(name);
    if (length >= SETTING_NAME_SIZE) {
        return 0;
    }
    for (size_t i = 0; i <= length; i++) {
        wide[i] = (unsigned char)name[i];
    }
    return 1;
}

// Each byte becomes one unit; 0 when the text has more than max units.
static int WidenText(const char *text, char16_t *wide, int max) {
    int i = 0;
    for (; text[i]; i++) {
        if (i >= max) {
            wide[0] = 0;
            return 0;
        }
        wide[i] = (unsigned char)text[i];
    }
    wide[i] = 0;
    return 1;
}

// Narrows the first `max` units, '?' for those above 255.
static void Narrow(char *out, const char16_t *text, int max) {
    int i = 0;
    for (; i < max && text[i]; i++) {
        out[i] = text[i] > 255 ? '?' : (char)text[i];
    }
    out[i] = 0;
}

// The list is the cache; beside it an open-addressed index of the same
// records keeps a lookup from walking thousands of brush parameters (the
// exit save stores every setting again). Both change under settings_lock.
static setting_t **settings_index;
static int32_t settings_index_size;  // a power of two, or 0
static int32_t settings_count;

static uint32_t NameHash(const char *name) {
    uint32_t h = 2166136261u;
    for (; *name; name++) {
        h = (h ^ (unsigned char)*name) * 16777619u;
    }
    return h;
}

static void IndexInsert(setting_t *s) {
    uint32_t mask = (uint32_t)settings_index_size - 1;
    uint32_t slot = NameHash(s->name) & mask;
    while (settings_index[slot]) {
        slot = (slot + 1) & mask;
    }
    settings_index[slot] = s;
}

// Builds the index again from the list, large enough for `count` records.
// Without memory the lookups fall back to walking the list.
static void RebuildIndex(int32_t count) {
    int32_t size = 64;
    while (size < count * 2) {
        size *= 2;
    }
    if (size != settings_index_size) {
        Mem_Free(settings_index);
        settings_index = (setting_t **)Mem_Alloc((int64_t)size * (int64_t)sizeof(setting_t *));
        settings_index_size = settings_index ? size : 0;
    }
    if (!settings_index) {
        return;
    }
    memset(settings_index, 0, (size_t)size * sizeof(setting_t *));
    for (setting_t *s = settings_head.next; s != &settings_head; s = s->next) {
        IndexInsert(s);
    }
}

setting_t *MT_FindCachedVariable(const char *name) {
    if (settings_index_size) {
        uint32_t mask = (uint32_t)settings_index_size - 1;
        for (uint32_t slot = NameHash(name) & mask; settings_index[slot]; slot = (slot + 1) & mask) {
            if (strcmp(settings_index[slot]->name, name) == 0) {
                return settings_index[slot];
            }
        }
        return nullptr;
    }
    for (setting_t *s = settings_head.next; s != &settings_head; s = s->next) {
        if (strcmp(s->name, name) == 0) {
            return s;
        }
    }
    return nullptr;
}

setting_t *MT_CacheVariable(const char *name, const char16_t *value) {
    if (strlen(name) >= SETTING_NAME_SIZE) {
        return nullptr;  // it would be cut into another setting's name
    }
    setting_t *s = MT_FindCachedVariable(name);
    if (!s) {
        s = (setting_t *)Mem_Alloc(sizeof(setting_t));
        if (!s) {
            return nullptr;
        }
        memset(s, 0, sizeof(*s));
        snprintf(s->name, sizeof(s->name), "%s", name);
        s->next = settings_head.next;
        s->prev = &settings_head;
        settings_head.next->prev = s;
        settings_head.next = s;
        settings_count++;
        if (settings_count * 2 > settings_index_size) {
            RebuildIndex(settings_count);
        } else {
            IndexInsert(s);
        }
    }
    WideCopy(s->value, value, SETTING_VALUE_SIZE);
    return s;
}

static char16_t *ReadVariable(const char *name, char16_t *buffer, int count, int from_key) {
    if (count <= 0) {
        return nullptr;
    }
    Spin_Lock(&settings_lock);
    buffer[0] = 0;
    setting_t *s = from_key ? nullptr : MT_FindCachedVariable(name);
    if (s) {
        WideCopy(buffer, s->value, count);
        Spin_Unlock(&settings_lock);
        return buffer;
    }
    char16_t key_name[SETTING_NAME_SIZE];
    if (!WidenName(name, key_name) || Sys_RegistryRead(key_name, buffer, count) != 0) {
        buffer[0] = 0;
        Spin_Unlock(&settings_lock);
        return nullptr;
    }
    // A longer value, written by hand into the key, would be cut in the cache
    // and read back differently next time: such a value is only passed on.
    if (WideLength(buffer) < SETTING_VALUE_SIZE) {
        MT_CacheVariable(name, buffer);
    }
    Spin_Unlock(&settings_lock);
    return buffer;
}

char16_t *MT_GetVariable(const char *name, char16_t *buffer, int count) { return ReadVariable(name, buffer, count, 0); }

char16_t *MT_ReadStoredVariable(const char *name, char16_t *buffer, int count) {
    return ReadVariable(name, buffer, count, 1);
}

// The changes a thread has stored since it began a batch, in order: new
// values and removals. Only that thread touches them, always under
// settings_lock.
struct pending_change_t {
    char16_t name[SETTING_NAME_SIZE];
    char16_t value[SETTING_VALUE_SIZE];
    int32_t removed;
};

static thread_local int batch_depth;  // begins not yet ended; 0 outside a batch
static thread_local pending_change_t *batch_changes;
static thread_local int32_t batch_count;
static thread_local int32_t batch_capacity;

// 0 when there was no memory for it: the change then goes to the key alone.
// A null value queues the removal of the name.
static int QueueChange(const char16_t *key_name, const char16_t *value) {
    if (batch_count == batch_capacity) {
        int32_t capacity = batch_capacity ? batch_capacity * 2 : 128;
        pending_change_t *grown =
            (pending_change_t *)Mem_Realloc(batch_changes, (int64_t)capacity * (int64_t)sizeof(pending_change_t));
        if (!grown) {
            return 0;
        }
        batch_changes = grown;
        batch_capacity = capacity;
    }
    pending_change_t *change = &batch_changes[batch_count++];
    WideCopy(change->name, key_name, SETTING_NAME_SIZE);
    WideCopy(change->value, value ? value : u"", SETTING_VALUE_SIZE);
    change->removed = value == nullptr;
    return 1;
}

// A write the key refused is said once, until a write succeeds again: the
// person learns that changed settings will not outlast the session, and
// what stands in the way (a link that leads nowhere, a circle of links).
static int32_t reported_write_error;

const char16_t *textSettingsNotSaved =
    u"Settings are not saved: %ls. Once that is done, settings you change are saved again; until then, "
    u"changed settings last only until Corvella closes.";

// A folder where the file belongs is named in the person's words: the
// system's reason for it ("Invalid argument", "Is a directory") says nothing
// they can act on.
const char16_t *textSettingsFileIsFolder =
    u"Settings are not saved: \"%hs\" is a folder, where Corvella keeps its settings file. Move or rename that "
    u"folder. Until then, changed settings last only until Corvella closes.";

// What stands in the way, said as a clause of textSettingsNotSaved: where
// the link leads and what to do, or the system's reason in the person's
// words.
const char16_t *textSettingsNotNamed =
    u"the settings file cannot be named (%ls): start Corvella again with HOME set to the full path of "
    u"your home folder";
const char16_t *textSettingsLinkCircle =
    u"remove the settings link \"%hs\", which leads round in a circle, or point it at a file";
const char16_t *textSettingsFileUnwritable =
    u"\"%hs\" cannot be written (%ls): allow writing to it, or move it out of the way so that Corvella "
    u"makes a new one";
const char16_t *textSettingsLinkFolderMissing =
    u"make the folder \"%hs\", where the settings link leads, or remove the link \"%hs\"";
const char16_t *textSettingsLinkTargetUnwritable =
    u"the settings link leads to \"%hs\", which cannot be written (%ls): allow writing there, or point "
    u"the link at a file you can write";

static void NoteWriteResult(int rc) {
    int32_t reported = __atomic_exchange_n(&reported_write_error, rc, __ATOMIC_ACQ_REL);
    if (rc == 0 || rc == reported) {
        return;
    }
    char folder[4096];
    if (Sys_RegistryFolderInTheWay(folder, sizeof(folder))) {
        Print_ErrorWide(textSettingsFileIsFolder, folder);
        return;
    }
    sys_registry_refusal_t refusal;
    Sys_RegistryDescribeWriteError(rc, &refusal);
    const char16_t *reason = Std_SystemErrorWords(refusal.error);
    char16_t why[4096];
    switch (refusal.kind) {
    case SYS_REGISTRY_UNNAMED:
        MT_SnPrintfWide(why, 4096, textSettingsNotNamed, reason);
        break;
    case SYS_REGISTRY_LINK_CIRCLE:
        MT_SnPrintfWide(why, 4096, textSettingsLinkCircle, refusal.path);
        break;
    case SYS_REGISTRY_UNWRITABLE:
        MT_SnPrintfWide(why, 4096, textSettingsFileUnwritable, refusal.path, reason);
        break;
    case SYS_REGISTRY_FOLDER_MISSING:
        MT_SnPrintfWide(why, 4096, textSettingsLinkFolderMissing, refusal.target, refusal.path);
        break;
    default:
        MT_SnPrintfWide(why, 4096, textSettingsLinkTargetUnwritable, refusal.target, reason);
        break;
    }
    Print_ErrorWide(textSettingsNotSaved, why);
}

void MT_SetVariable(const char *name, const char16_t *value) {
    char16_t key_name[SETTING_NAME_SIZE];
    if (!WidenName(name, key_name) || WideLength(value) >= SETTING_VALUE_SIZE) {
        return;
    }
    setting_t *s = MT_FindCachedVariable(name);
    if (s && WideEqual(s->value, value)) {
        return;
    }
    MT_CacheVariable(name, value);
    if (batch_depth > 0 && QueueChange(key_name, value)) {
        return;
    }
    // When the key cannot be written, this process keeps the new value in
    // its cache and the key keeps the old one.
    NoteWriteResult(Sys_RegistryWrite(key_name, value));
}

void MT_BeginVariableBatch(void) {
    Spin_Lock(&settings_lock);
    if (batch_depth++ == 0) {
        batch_count = 0;
    }
    Spin_Unlock(&settings_lock);
}

int MT_EndVariableBatch(void) {
    Spin_Lock(&settings_lock);
    if (batch_depth <= 0 || --batch_depth > 0) {
        Spin_Unlock(&settings_lock);
        return 0;  // the outermost end writes the key
    }
    int rc = 0;
    int wrote = batch_count > 0;
    if (batch_count > 0) {
        const char16_t **names = (const char16_t **)Mem_Alloc((int64_t)batch_count * 2 * (int64_t)sizeof(char16_t *));
        if (names) {
            const char16_t **values = names + batch_count;
            for (int32_t i = 0; i < batch_count; i++) {
                names[i] = batch_changes[i].name;
                values[i] = batch_changes[i].removed ? nullptr : batch_changes[i].value;
            }
            rc = Sys_RegistryWriteBatch(names, values, batch_count);
            Mem_Free(names);
        } else {
            for (int32_t i = 0; i < batch_count; i++) {
                const pending_change_t *change = &batch_changes[i];
                int one = change->removed ? Sys_RegistryDelete(change->name)
                                          : Sys_RegistryWrite(change->name, change->value);
                rc = rc ? rc : one;
            }
        }
    }
    Mem_Free(batch_changes);
    batch_changes = nullptr;
    batch_count = batch_capacity = 0;
    Spin_Unlock(&settings_lock);
    if (wrote) {
        NoteWriteResult(rc);
    }
    return rc;
}

int MT_VariableExists(const char *name) {
    Spin_Lock(&settings_lock);
    int exists = MT_FindCachedVariable(name) != nullptr;
    if (!exists) {
        char16_t key_name[SETTING_NAME_SIZE];
        char16_t scratch[1023];
        exists = WidenName(name, key_name) && Sys_RegistryRead(key_name, scratch, 1023) == 0;
    }
    Spin_Unlock(&settings_lock);
    return exists;
}

void MT_DeleteVariable(const char *name) {
    Spin_Lock(&settings_lock);
    setting_t *s = MT_FindCachedVariable(name);
    if (s) {
        s->prev->next = s->next;
        s->next->prev = s->prev;
        Mem_Free(s);
        settings_count--;
        RebuildIndex(settings_count);
    }
    char16_t key_name[SETTING_NAME_SIZE];
    // Inside a batch the removal keeps its place among the batch's changes,
    // so a value stored and then removed stays removed.
    if (WidenName(name, key_name) && !(batch_depth > 0 && QueueChange(key_name, nullptr))) {
        Sys_RegistryDelete(key_name);
    }
    Spin_Unlock(&settings_lock);
}

const char *MT_GetVariableString(const char *name, const char *default_value) {
    ring_string_index = (ring_string_index + 1) % RING_COUNT;
    char *out = ring_string[ring_string_index];
    char16_t value[SETTING_VALUE_SIZE];
    if (!MT_GetVariable(name, value, SETTING_VALUE_SIZE)) {
        out[0] = 0;
        return default_value;
    }
    Narrow(out, value, RING_SIZE - 1);
    return out;
}

const char16_t *MT_GetVariableWide(const char *name, const char16_t *default_value) {
    ring_wide_index = (ring_wide_index + 1) % RING_COUNT;
    char16_t *out = ring_wide[ring_wide_index];
    if (!MT_GetVariable(name, out, RING_SIZE)) {
        return default_value;
    }
    return out;
}

int32_t MT_GetVariableInt(const char *name) {
    char16_t value[SETTING_VALUE_SIZE];
    if (!MT_GetVariable(name, value, SETTING_VALUE_SIZE)) {
        return 0;
    }
    char text[64];
    Narrow(text, value, 63);
    // atoi's reading, but a number beyond 32 bits (a value stored through
    // MT_SetVariableInt64) ends at the nearest limit instead of overflowing.
    long long n = strtoll(text, nullptr, 10);
    if (n > INT32_MAX) {
        return INT32_MAX;
    }
    if (n < INT32_MIN) {
        return INT32_MIN;
    }
    return (int32_t)n;
}

float MT_GetVariableFloat(const char *name) {
    char16_t value[SETTING_VALUE_SIZE];
    if (!MT_GetVariable(name, value, SETTING_VALUE_SIZE)) {
        return 0.0f;
    }
    char text[64];
    Narrow(text, value, 63);
    // A value written where the decimal separator is a comma reads back too.
    char number[61];
    int i = 0;
    for (; i < 60 && text[i]; i++) {
        number[i] = text[i] == ',' ? '.' : text[i];
    }
    number[i] = 0;
    return (float)strtod(number, nullptr);
}

void MT_SetVariableString(const char *name, const char *value) {
    char16_t wide[SETTING_VALUE_SIZE];
    // A longer text is refused whole: storing its first 255 characters would
    // keep a different value (a shortened path names another file).
    if (!WidenText(value, wide, SETTING_VALUE_SIZE - 1)) {
        return;
    }
    Spin_Lock(&settings_lock);
    MT_SetVariable(name, wide);
    Spin_Unlock(&settings_lock);
}

void MT_SetVariableInt64(const char *name, int64_t value) {
    char text[128];
    snprintf(text, sizeof(text), "%lld", (long long)value);
    char16_t wide[SETTING_VALUE_SIZE];
    WidenText(text, wide, SETTING_VALUE_SIZE - 1);
    Spin_Lock(&settings_lock);
    MT_SetVariable(name, wide);
    Spin_Unlock(&settings_lock);
}

void MT_SetVariableFloat(const char *name, float value) {
    char text[64];
    snprintf(text, sizeof(text), "%f", (double)value);
    char16_t wide[SETTING_VALUE_SIZE];
    WidenText(text, wide, SETTING_VALUE_SIZE - 1);
    Spin_Lock(&settings_lock);
    MT_SetVariable(name, wide);
    Spin_Unlock(&settings_lock);
}
