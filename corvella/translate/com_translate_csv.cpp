// The import of a translated CSV file into the generated source of the
// translation table. The build runs it on the repository's table, so it
// stands alone: plain files and memory, no console, no other module.
//
// What must never happen: a field that breaks or adds to the generated
// source. Every text becomes a char16_t literal with every quote,
// backslash and control character escaped; an identifier that is not a C
// identifier refuses the file; and the output is written whole or not at
// all, so a refused file leaves the previous table as it was.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "corvella/translate/com_translate.h"

// A whole translation file is far below this; more is not a CSV file of ours.
#define TEXT_FILE_LIMIT (64ll << 20)
#define CSV_FIELDS 12
// A field of TEXT_FIELD_UNITS UTF-16 units takes at most three bytes per unit.
#define CSV_FIELD_BYTES (3 * TEXT_FIELD_UNITS + 1)

/*
==============================================================================
Text buffers
==============================================================================
*/

void Text_Put(text_buffer_t *buffer, const char *bytes, int64_t n) {
    if (buffer->failed || n <= 0) {
        return;
    }
    if (buffer->length + n + 1 > buffer->capacity) {
        int64_t capacity = buffer->capacity ? buffer->capacity : 4096;
        while (capacity < buffer->length + n + 1) {
            capacity *= 2;
        }
        char *data = (char *)realloc(buffer->data, (size_t)capacity);
        if (!data) {
            buffer->failed = 1;
            return;
        }
        buffer->data = data;
        buffer->capacity = capacity;
    }
    memcpy(buffer->data + buffer->length, bytes, (size_t)n);
    buffer->length += n;
    buffer->data[buffer->length] = 0;
}

void Text_PutString(text_buffer_t *buffer, const char *text) { Text_Put(buffer, text, (int64_t)strlen(text)); }

void Text_Free(text_buffer_t *buffer) {
    free(buffer->data);
    *buffer = {};
}

int Text_WriteFileWhole(const char *path, const text_buffer_t *buffer) {
    if (buffer->failed) {
        return 0;
    }
    size_t n = strlen(path);
    char *temporary = (char *)malloc(n + 8);
    if (!temporary) {
        return 0;
    }
    memcpy(temporary, path, n);
    memcpy(temporary + n, ".part", 6);
    FILE *f = fopen(temporary, "wb");
    int ok = f != nullptr;
    if (f) {
        ok &= fwrite(buffer->data ? buffer->data : "", 1, (size_t)buffer->length, f) == (size_t)buffer->length;
        ok &= fflush(f) == 0 && fsync(fileno(f)) == 0;
        ok &= fclose(f) == 0;
    }
    ok = ok && rename(temporary, path) == 0;
    if (!ok) {
        remove(temporary);
    }
    free(temporary);
    return ok;
}

/*
==============================================================================
Reading CSV rows
==============================================================================
*/

struct csv_field_t {
    char text[CSV_FIELD_BYTES];
    int32_t length;
    int32_t too_long;
};

struct csv_reader_t {
    const char *data;
    int64_t size;
    int64_t at;
    int32_t line;  // of the row being read, from 1
};

static void FieldPut(csv_field_t *field, char c) {
    if (field->length + 1 >= CSV_FIELD_BYTES) {
        field->too_long = 1;
        return;
    }
    field->text[field->length++] = c;
}

// Reads one field; 1 when the row goes on after it, 0 when the row ended.
// A quoted field runs to a quote followed by a comma, a line end or the
// end of the file; two quotes inside it are one quote, a lone quote stays.
static int ReadField(csv_reader_t *r, csv_field_t *field) {
    field->length = 0;
    field->too_long = 0;
    const char *s = r->data;
    int64_t n = r->size;
    if (r->at < n && s[r->at] == '"') {
        r->at++;
        while (r->at < n) {
            char c = s[r->at];
            if (c == '\n') {
                r->line++;
            }
            if (c != '"') {
                FieldPut(field, c);
                r->at++;
                continue;
            }
            int64_t next = r->at + 1;
            if (next >= n) {
                r->at = n;
                break;
            }
            if (s[next] == '"') {
                FieldPut(field, '"');
                r->at += 2;
            } else if (s[next] == ',') {
                r->at += 2;
                field->text[field->length] = 0;
                return 1;
            } else if (s[next] == '\n' || (s[next] == '\r' && next + 1 < n && s[next + 1] == '\n')) {
                r->at = next + (s[next] == '\r' ? 2 : 1);
                break;
            } else {
                FieldPut(field, '"');
                r->at++;
            }
        }
        field->text[field->length] = 0;
        return 0;
    }
    while (r->at < n) {
        char c = s[r->at];
        if (c == ',') {
            r->at++;
            field->text[field->length] = 0;
            return 1;
        }
        if (c == '\n' || (c == '\r' && r->at + 1 < n && s[r->at + 1] == '\n')) {
            r->at += c == '\r' ? 2 : 1;
            break;
        }
        FieldPut(field, c);
        r->at++;
    }
    field->text[field->length] = 0;
    return 0;
}

// Reads one row into `fields` (at most CSV_FIELDS; more are read and
// dropped). Returns the number of fields, 0 at the end of the file.
static int ReadRow(csv_reader_t *r, csv_field_t *fields, csv_field_t *scratch) {
    if (r->at >= r->size) {
        return 0;
    }
    int count = 0;
    for (;;) {
        csv_field_t *field = count < CSV_FIELDS ? &fields[count] : scratch;
        int more = ReadField(r, field);
        count++;
        if (!more) {
            break;
        }
    }
    r->line++;
    return count < CSV_FIELDS ? count : CSV_FIELDS;
}

// UTF-16 units of a UTF-8 text, or -1 when it is not UTF-8.
static int64_t Utf16Units(const char *text, int32_t length) {
    int64_t units = 0;
    const unsigned char *s = (const unsigned char *)text;
    for (int32_t i = 0; i < length;) {
        unsigned c = s[i];
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + extra >= length) {
            return -1;
        }
        uint32_t code = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        for (int k = 1; k <= extra; k++) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return -1;
            }
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        static const uint32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return -1;
        }
        units += code >= 0x10000 ? 2 : 1;
        i += 1 + extra;
    }
    return units;
}

/*
==============================================================================
Writing the generated source
==============================================================================
*/

static int IsIdentifier(const char *text) {
    if (!((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z') || text[0] == '_')) {
        return 0;
    }
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
            return 0;
        }
    }
    return 1;
}

// The text as the inside of a char16_t literal. Control characters become
// three-digit octal escapes, which, unlike hex escapes, never take in the
// digits after them.
static void PutLiteral(text_buffer_t *out, const csv_field_t *field) {
    for (int32_t i = 0; i < field->length; i++) {
        unsigned char c = (unsigned char)field->text[i];
        char escape[8];
        if (c == '"') {
            Text_PutString(out, "\\\"");
        } else if (c == '\\') {
            Text_PutString(out, "\\\\");
        } else if (c == '\n') {
            Text_PutString(out, "\\n");
        } else if (c == '\r') {
            Text_PutString(out, "\\r");
        } else if (c == '\t') {
            Text_PutString(out, "\\t");
        } else if (c < 0x20 || c == 0x7F) {
            snprintf(escape, sizeof(escape), "\\%03o", c);
            Text_PutString(out, escape);
        } else {
            Text_Put(out, (const char *)&c, 1);
        }
    }
}

static const char *const export_header[7] = {"String Identifier", "String Description", "English", "French",
                                             "German", "Chinese Simplified", "Japanese"};

static void Error(char *error, int32_t size, const char *format, const char *a, int b) {
    if (error && size > 0) {
        snprintf(error, (size_t)size, format, a, b);
    }
}

int Com_TextImport(const char *csv, const char *output, char *error, int32_t error_size) {
    Error(error, error_size, "", "", 0);
    FILE *f = fopen(csv, "rb");
    if (!f) {
        Error(error, error_size, "Error: Couldn't open file %s", csv, 0);
        return -1;
    }
    text_buffer_t input = {};
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0 && input.length <= TEXT_FILE_LIMIT) {
        Text_Put(&input, chunk, (int64_t)got);
    }
    int read_error = ferror(f);
    fclose(f);
    if (read_error || input.failed || input.length > TEXT_FILE_LIMIT) {
        Text_Free(&input);
        Error(error, error_size, "Error: Couldn't read file %s", csv, 0);
        return -1;
    }
    csv_reader_t reader = {input.data ? input.data : "", input.length, 0, 1};
    if (reader.size >= 3 && memcmp(reader.data, "\xEF\xBB\xBF", 3) == 0) {
        reader.at = 3;
    }
    csv_field_t *fields = (csv_field_t *)malloc(sizeof(csv_field_t) * (CSV_FIELDS + 1));
    if (!fields) {
        Text_Free(&input);
        Error(error, error_size, "Error: Couldn't read file %s", csv, 0);
        return -1;
    }
    csv_field_t *scratch = &fields[CSV_FIELDS];

    // Columns: identifier, then English, Chinese, French, German, Japanese.
    int column[6] = {0, 1, 2, 3, 4, 5};
    int header_count = ReadRow(&reader, fields, scratch);
    int found[7] = {-1, -1, -1, -1, -1, -1, -1};
    for (int i = 0; i < header_count; i++) {
        for (int k = 0; k < 7; k++) {
            if (found[k] < 0 && strcmp(fields[i].text, export_header[k]) == 0) {
                found[k] = i;
            }
        }
    }
    int named = 1;
    for (int k = 0; k < 7; k++) {
        named &= found[k] >= 0;
    }
    if (named) {
        const int from_header[6] = {found[0], found[2], found[5], found[3], found[4], found[6]};
        memcpy(column, from_header, sizeof(column));
    }

    text_buffer_t out = {};
    // The output is the runtime's UTF-8 text file: byte-order mark, CR LF.
    Text_PutString(&out, "\xEF\xBB\xBF\r\n#include \"base.h\"\r\n#include \"host.h\"\r\n#include \"text.h\"\r\n\r\n"
                         "// ! ! ! this file is machine generated by TextImportCSV_f ! ! !\r\n\r\n"
                         "dictionary_t dictionary_list[] = {\r\n");
    static const char *const languages[5] = {"LANGUAGE_ENGLISH", "LANGUAGE_CHINESE", "LANGUAGE_FRENCH",
                                             "LANGUAGE_GERMAN", "LANGUAGE_JAPANESE"};
    int rows = 0;
    int failed = 0;
    for (;;) {
        int line = reader.line;
        int count = ReadRow(&reader, fields, scratch);
        if (count == 0) {
            break;
        }
        int empty = 1;
        for (int i = 0; i < count; i++) {
            empty &= fields[i].length == 0;
            if (fields[i].too_long || Utf16Units(fields[i].text, fields[i].length) > TEXT_FIELD_UNITS) {
                Error(error, error_size, "Error: %s: a field in line %i is longer than 1024 characters", csv, line);
                failed = 1;
            } else if (Utf16Units(fields[i].text, fields[i].length) < 0) {
                Error(error, error_size, "Error: %s: line %i is not UTF-8 text", csv, line);
                failed = 1;
            }
        }
        if (failed) {
            break;
        }
        if (empty) {
            continue;
        }
        for (int i = count; i < CSV_FIELDS; i++) {
            fields[i].length = 0;
            fields[i].text[0] = 0;
        }
        const char *identifier = fields[column[0]].text;
        if (!IsIdentifier(identifier)) {
            Error(error, error_size, "Error: %s: line %i has no valid string identifier", csv, line);
            failed = 1;
            break;
        }
        Text_PutString(&out, "\t{ &");
        Text_PutString(&out, identifier);
        Text_PutString(&out, ",\r\n");
        for (int k = 0; k < 5; k++) {
            Text_PutString(&out, "\t\t");
            Text_PutString(&out, languages[k]);
            Text_PutString(&out, ", u\"");
            PutLiteral(&out, &fields[column[1 + k]]);
            Text_PutString(&out, k < 4 ? "\",\r\n" : "\"\r\n");
        }
        Text_PutString(&out, "\t\t},\r\n");
        rows++;
    }
    Text_PutString(&out, "\t{ NULL }\r\n};\r\n");
    free(fields);
    Text_Free(&input);
    if (!failed && !Text_WriteFileWhole(output, &out)) {
        Error(error, error_size, "Error: Couldn't open file %s", output, 0);
        failed = 1;
    }
    Text_Free(&out);
    return failed ? -1 : rows;
}
