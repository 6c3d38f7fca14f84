// The user's shortcuts between runs: "shortcuts.json" in the Config folder
// holds every binding, in order, by modifier bits, key id and the action's
// key name (plus the brush's GUID for a brush binding). The file is read
// once at start over the default table and written whenever the shortcut
// editor changes a binding. A file that cannot be understood is left alone:
// the defaults stay, the log says why, and nothing is written over it for
// the rest of the run, so the user's own bindings are never lost to a
// failed read.
#include <cJSON.h>
#include <stdio.h>
#include <string.h>

#include "corvella/app/com_local.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"

#define SHORTCUT_FILE_NAME u"shortcuts.json"
#define SHORTCUT_FILE_MAX_ENTRIES 4096

int32_t in_shortcut_file_damaged;

struct file_binding_t {
    int32_t modifiers;
    int32_t key;
    int32_t action;
    int32_t repeat;
    uint64_t words[2];
};

int IN_ShortcutFilePath(char16_t path[MT_PATH_SIZE]) {
    return MT_GetPathEx(PATH_CONFIG, SHORTCUT_FILE_NAME, path) != nullptr;
}

static const action_t *ActionByKey(const char *key) {
    for (int32_t i = 0; i < COM_ACTION_COUNT; i++) {
        if (com_actions[i].key && strcmp(com_actions[i].key, key) == 0) {
            return &com_actions[i];
        }
    }
    return nullptr;
}

static int ReadWhole(const cJSON *item, int32_t low, int32_t high, int32_t *out) {
    if (!cJSON_IsNumber(item)) {
        return 0;
    }
    double v = item->valuedouble;
    if (!(v >= low && v <= high) || v != (double)(int32_t)v) {
        return 0;
    }
    *out = (int32_t)v;
    return 1;
}

static int HexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                                                          : -1;
}

// 32 hex digits, the GUID's 16 bytes in order.
static int ReadGuid(const char *text, uint64_t words[2]) {
    uint8_t bytes[16];
    if (!text || strlen(text) != 32) {
        return 0;
    }
    for (int i = 0; i < 16; i++) {
        int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return 0;
        }
        bytes[i] = (uint8_t)(hi * 16 + lo);
    }
    memcpy(words, bytes, sizeof(bytes));
    return 1;
}

// One entry of the file, or 0 when it is not a binding this program knows.
static int ReadBinding(const cJSON *entry, file_binding_t *out) {
    memset(out, 0, sizeof(*out));
    if (!cJSON_IsObject(entry)) {
        return 0;
    }
    const cJSON *action = cJSON_GetObjectItemCaseSensitive(entry, "action");
    const action_t *row = cJSON_IsString(action) ? ActionByKey(action->valuestring) : nullptr;
    if (!row || !ReadWhole(cJSON_GetObjectItemCaseSensitive(entry, "modifiers"), 0, 7, &out->modifiers) ||
        !ReadWhole(cJSON_GetObjectItemCaseSensitive(entry, "key"), 1, IN_KEY_COUNT - 1, &out->key) ||
        !ReadWhole(cJSON_GetObjectItemCaseSensitive(entry, "repeat"), 0, 2, &out->repeat)) {
        return 0;
    }
    out->action = row->id;
    const cJSON *brush = cJSON_GetObjectItemCaseSensitive(entry, "brush");
    if (brush && !(cJSON_IsString(brush) && ReadGuid(brush->valuestring, out->words))) {
        return 0;
    }
    return 1;
}

static void Damaged(const char *why) {
    in_shortcut_file_damaged = 1;
    Print_Printf("Shortcuts file is damaged (%s): the default shortcuts stay and the file is kept as it is\n", why);
}

int IN_LoadShortcutFile(void) {
    in_shortcut_file_damaged = 0;
    char16_t path[MT_PATH_SIZE];
    if (!IN_ShortcutFilePath(path)) {
        return 0;
    }
    char *text = MT_ReadTextFile(path);
    if (!text) {
        return 0;  // no file yet: the defaults are the user's shortcuts
    }
    cJSON *root = cJSON_Parse(text);
    Mem_Free(text);
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "shortcuts");
    int count = cJSON_IsArray(list) ? cJSON_GetArraySize(list) : -1;
    if (count < 0 || count > SHORTCUT_FILE_MAX_ENTRIES) {
        cJSON_Delete(root);
        Damaged(root ? "no list of shortcuts" : "not JSON");
        return 0;
    }
    file_binding_t *bindings = (file_binding_t *)Mem_Alloc((count ? count : 1) * (int)sizeof(file_binding_t));
    int i = 0;
    for (const cJSON *entry = list->child; entry && i < count; entry = entry->next, i++) {
        if (!ReadBinding(entry, &bindings[i])) {
            Mem_Free(bindings);
            cJSON_Delete(root);
            char why[64];
            snprintf(why, sizeof(why), "entry %i is not a shortcut", i + 1);
            Damaged(why);
            return 0;
        }
    }
    cJSON_Delete(root);
    IN_FreeShortcuts();
    for (int j = 0; j < i; j++) {
        shortcut_t *s = IN_AddShortcut(bindings[j].modifiers, bindings[j].key);
        IN_BindShortcut(s, bindings[j].action, bindings[j].repeat);
        s->words[0] = bindings[j].words[0];
        s->words[1] = bindings[j].words[1];
    }
    Mem_Free(bindings);
    Print_Printf("Loaded %i shortcuts from the shortcuts file\n", i);
    return 1;
}

int IN_SaveShortcutFile(void) {
    if (in_shortcut_file_damaged) {
        Print_Printf("The shortcuts file was damaged at start; it is not written over\n");
        return 0;
    }
    char16_t path[MT_PATH_SIZE];
    if (!IN_ShortcutFilePath(path) || in_shortcuts.next == nullptr) {
        return 0;
    }
    cJSON *root = cJSON_CreateObject();
    cJSON *list = cJSON_AddArrayToObject(root, "shortcuts");
    for (shortcut_t *s = in_shortcuts.next; s != &in_shortcuts; s = s->next) {
        const action_t *row = Com_FindAction(s->action);
        if (!row || !row->key) {
            continue;  // bound to nothing: the key simply has no shortcut
        }
        cJSON *entry = cJSON_CreateObject();
        cJSON_AddNumberToObject(entry, "modifiers", s->modifiers);
        cJSON_AddNumberToObject(entry, "key", s->key);
        cJSON_AddStringToObject(entry, "action", row->key);
        cJSON_AddNumberToObject(entry, "repeat", s->repeat);
        if (s->words[0] || s->words[1]) {
            uint8_t bytes[16];
            memcpy(bytes, s->words, sizeof(bytes));
            char hex[33];
            for (int i = 0; i < 16; i++) {
                snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
            }
            cJSON_AddStringToObject(entry, "brush", hex);
        }
        cJSON_AddItemToArray(list, entry);
    }
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    int done = text && MT_ReplaceFile(path, (int64_t)strlen(text), text);
    cJSON_free(text);
    if (!done) {
        Print_Printf("Couldn't write the shortcuts file\n");
    }
    return done;
}
