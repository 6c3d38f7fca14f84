// The export of the interface texts to a CSV file for translators, and the
// two console commands of the translation files.
//
// What must never happen: an export that puts another language's text in
// the English column (the text variables hold the texts of the language in
// force), or a translation exported beside an English text it was not made
// for. Every field is quoted with its quotes doubled, so any text survives
// the trip to a translator and back through the import.
#include "corvella/translate/com_translate.h"

#include <string.h>

#include "corvella/app/com_console.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "win/win_language.h"

const text_identifier_t *com_text_identifiers;

// The export's columns after the English one, by language.
static const int32_t export_languages[4] = {LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_CHINESE, LANGUAGE_JAPANESE};

static int SameText(const char16_t *a, const char16_t *b) {
    if (!a || !b) {
        return a == b;
    }
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// A quoted field: the text with every quote doubled, then a comma.
static void PutQuoted(text_buffer_t *out, const char16_t *text) {
    Text_PutString(out, "\"");
    if (text) {
        int units = Str_WideLength(text);
        char *utf8 = (char *)Mem_Alloc(3 * (int64_t)units + 1);
        Str_WideToUtf8(utf8, text, 3 * units + 1);
        for (const char *p = utf8; *p; p++) {
            Text_Put(out, p, 1);
            if (*p == '"') {
                Text_Put(out, p, 1);
            }
        }
        Mem_Free(utf8);
    }
    Text_PutString(out, "\",");
}

static const dictionary_t *FindRow(const dictionary_t *dictionary, const char16_t **variable) {
    for (const dictionary_t *row = dictionary; row && row->text; row++) {
        if (row->text == variable) {
            return row;
        }
    }
    return nullptr;
}

static const char16_t *EntryText(const dictionary_t *row, int32_t language) {
    for (const dictionary_entry_t &entry : row->entries) {
        if (entry.language == language) {
            return entry.text;
        }
    }
    return nullptr;
}

int Com_TextExport(const char *path, const text_identifier_t *identifiers, const dictionary_t *dictionary) {
    text_buffer_t out = {};
    // UTF-8 with a byte-order mark and CR LF line ends, as translators'
    // spreadsheets read it.
    Text_PutString(&out, "\xEF\xBB\xBF\"String Identifier\",\"String Description\",\"English\",\"French\","
                         "\"German\",\"Chinese Simplified\",\"Japanese\",\r\n");
    int lines = 0;
    char name[256];
    for (const text_identifier_t *id = identifiers; id && id->text; id++) {
        Str_WideToUtf8(name, id->identifier, sizeof(name));
        Text_PutString(&out, name);
        Text_PutString(&out, ",");
        PutQuoted(&out, id->note ? id->note : u"");
        const char16_t *english = *id->text;
        PutQuoted(&out, english);
        const dictionary_t *row = FindRow(dictionary, id->text);
        int current = row && SameText(EntryText(row, LANGUAGE_ENGLISH), english);
        for (int32_t language : export_languages) {
            PutQuoted(&out, current ? EntryText(row, language) : nullptr);
        }
        Text_PutString(&out, "\r\n");
        lines++;
    }
    int ok = Text_WriteFileWhole(path, &out);
    Text_Free(&out);
    return ok ? lines : -1;
}

void TextExportCSV_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Output a CSV file of all strings in Corvella", "    %s <file-name>");
        return;
    }
    if (win_language != LANGUAGE_ENGLISH) {
        Print_Printfln("Error: UI language must be set to English for this to work");
        return;
    }
    const char *path = argc > 1 ? argv[1] : "";
    int lines = path[0] ? Com_TextExport(path, com_text_identifiers, win_dictionary) : -1;
    if (lines < 0) {
        Print_Printfln("Error: Couldn't open file %s", path);
        return;
    }
    Print_Printfln("Wrote %i lines to %s", lines, path);
}

void TextImportCSV_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Input a CSV file of all strings in Corvella and output a C file",
                        "    %s <csv-input-file> <c-output-file>");
        return;
    }
    if (argc < 3 || !argv[1][0] || !argv[2][0]) {
        Print_Printfln("HELP: %s <csv-input-file> <c-output-file>", argv[0]);
        return;
    }
    char error[1024];
    int rows = Com_TextImport(argv[1], argv[2], error, sizeof(error));
    if (rows < 0) {
        Print_Printfln("%s", error);
        return;
    }
    Print_Printfln("Wrote %i strings to %s", rows, argv[2]);
}
