// Translation files: the interface texts exported to a CSV file for
// translators, and a translated CSV file turned into the generated source
// of the translation table `dictionary_list` that start-up applies.
#pragma once

#include <stdint.h>

#include "win/win_language.h"

// One interface text the export knows: its variable, its name in the
// sources and a note for translators (or null). A null text ends a table.
struct text_identifier_t {
    const char16_t **text;
    const char16_t *identifier;
    const char16_t *note;
};

// The program's tables, installed at start; null in a program without them.
extern const text_identifier_t *com_text_identifiers;

// The longest CSV field, in UTF-16 units; a longer one refuses the file.
#define TEXT_FIELD_UNITS 1024

// Text built in memory; `failed` is set when memory ran out.
struct text_buffer_t {
    char *data;
    int64_t length;
    int64_t capacity;
    int32_t failed;
};
void Text_Put(text_buffer_t *buffer, const char *bytes, int64_t n);
void Text_PutString(text_buffer_t *buffer, const char *text);
void Text_Free(text_buffer_t *buffer);
// Writes the buffer as the whole file: a temporary file beside it renamed
// over it, so a reader never sees half of it. 1 on success.
int Text_WriteFileWhole(const char *path, const text_buffer_t *buffer);

// Reads `csv` (UTF-8, an optional byte-order mark, LF or CR LF) and writes
// the generated source to `output`. The columns come from the header line
// when it names the export's seven columns; any other header keeps the
// import order (identifier, English, Chinese, French, German, Japanese).
// Returns the number of rows written, or -1 with the console line in
// `error` (nothing is written then).
int Com_TextImport(const char *csv, const char *output, char *error, int32_t error_size);

// Writes every identifier row with its translations from `dictionary` (an
// English entry that differs from the current text gives empty fields).
// Returns the number of text lines, or -1 when the file cannot be written.
int Com_TextExport(const char *path, const text_identifier_t *identifiers, const dictionary_t *dictionary);

void TextExportCSV_f(int argc, char **argv);
void TextImportCSV_f(int argc, char **argv);
