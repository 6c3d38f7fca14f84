// Translation files: texts with quotes, backslashes, commas and line feeds
// go out to CSV and come back through the import as the same texts in the
// generated source; refused files write nothing; and the program's own
// table covers every listed interface text in every language.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvella/app/com_console.h"
#include "corvella/texts/text.h"
#include "tests/common/test_env.h"
#include "tests/utilities/console_output.h"
#include "utilities/stringz.h"
#include "corvella/frame/win_init.h"

namespace {

// The size test comes first because the sizes are unsigned: for a text shorter than its tail the
// difference would wrap to a huge position, and compare would throw.
bool EndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Gives a wide text as UTF-8. A UTF-16 unit needs at most three bytes, so four for each unit plus
// one for the terminator is room enough; the string is then cut to the length the conversion
// returns.
std::string U8(const char16_t *text) {
    std::string out(4 * (size_t)Str_WideLength(text) + 1, 0);
    out.resize((size_t)Str_WideToUtf8(out.data(), text, (int)out.size()));
    return out;
}

// The texts of a generated source as a reader of C++ sees them: the
// identifier of each row and its five literals with their escapes undone.
struct row_t {
    std::string identifier;
    std::vector<std::string> texts;
};
// One cursor, at, runs forward through the source. A row starts at a tab, brace, space and
// ampersand, so the closing { NULL } row is not taken for one. Each row must hold five literals,
// as the inner loop takes the next five from where the identifier ends.
std::vector<row_t> ParseGenerated(const std::string &source) {
    std::vector<row_t> rows;
    size_t at = 0;
    while ((at = source.find("\t{ &", at)) != std::string::npos) {
        row_t row;
        size_t end = source.find(',', at);
        // The four characters skipped are the tab, the brace, the space and the ampersand: "\t{
        // &rowA," gives "rowA".
        row.identifier = source.substr(at + 4, end - at - 4);
        at = end;
        for (int k = 0; k < 5; k++) {
            // The cursor is left on the closing quote of the literal before, so the search can't
            // find that one again, even when it was empty. The 2 steps over the u and the opening
            // quote.
            at = source.find("u\"", at) + 2;
            std::string text;
            // Only an unescaped quote ends the literal, since the body steps over an escaped one
            // together with its backslash.
            for (; source[at] != '"'; at++) {
                if (source[at] != '\\') {
                    text += source[at];
                    continue;
                }
                // Moves on to the character after the backslash; the loop's own step then passes
                // it.
                char e = source[++at];
                if (e == 'n') {
                    text += '\n';
                } else if (e == 'r') {
                    text += '\r';
                } else if (e == 't') {
                    text += '\t';
                } else if (e >= '0' && e <= '7') {
                    // An octal escape is read as three digits: \001 becomes the byte 1. The cursor
                    // stands on the first digit, so two more steps put it on the last and the
                    // loop's step leaves the escape.
                    text += (char)std::stoi(source.substr(at, 3), nullptr, 8);
                    at += 2;
                } else {
                    // What remains, such as an escaped quote or backslash, stands for itself.
                    text += e;
                }
            }
            row.texts.push_back(text);
        }
        rows.push_back(row);
    }
    return rows;
}

// The backslash at the very end stands right before the closing quote of its literal; written
// there without an escape it would swallow that quote.
const char16_t *fixtureQuoted = u"Say \"hi\", then \\ leave\\";
// Holds a bare line feed, a carriage return with line feed, a tab, and characters of two and three
// bytes in UTF-8.
const char16_t *fixtureLines = u"first\nsecond\r\nthird\t\u00e9\u6f22";
// Differs on purpose from the "Old English" in its dictionary row, which makes that row's
// translations out of date.
const char16_t *fixtureStale = u"Changed English";
// Has no dictionary row at all.
const char16_t *fixturePlain = u"Plain";

// The address of the text's variable ties an entry here to its dictionary row. The row of nulls
// ends the list, which leaves the four texts that the export and the import count.
const text_identifier_t fixture_identifiers[] = {
    {&fixtureQuoted, u"fixtureQuoted", u"a \"quoted\" note, with a comma"},
    {&fixtureLines, u"fixtureLines", nullptr},
    {&fixtureStale, u"fixtureStale", nullptr},
    {&fixturePlain, u"fixturePlain", nullptr},
    {nullptr, nullptr, nullptr},
};
// The entries stand in the order of the generated source, English, Chinese, French, German,
// Japanese, which is not the order of the CSV columns. The texts are chosen to break careless
// quoting: doubled quotes, a quote with a comma and line feed that looks like the end of a field,
// and a control character.
const dictionary_t fixture_dictionary[] = {
    {&fixtureQuoted,
     {{LANGUAGE_ENGLISH, u"Say \"hi\", then \\ leave\\"},
      {LANGUAGE_CHINESE, u"\u8bf4\"\u55e8\""},
      {LANGUAGE_FRENCH, u"Dis \"salut\"\\"},
      {LANGUAGE_GERMAN, u"Sag \"\"hallo\"\""},
      {LANGUAGE_JAPANESE, u"\\\"\u3084\u3042\""}}},
    {&fixtureLines,
     {{LANGUAGE_ENGLISH, u"first\nsecond\r\nthird\t\u00e9\u6f22"},
      {LANGUAGE_CHINESE, u"\u4e00\n\u4e8c"},
      {LANGUAGE_FRENCH, u"un,\ndeux"},
      {LANGUAGE_GERMAN, u"eins\",\nzwei"},
      {LANGUAGE_JAPANESE, u"\x01\u4e00"}}},
    {&fixtureStale,
     {{LANGUAGE_ENGLISH, u"Old English"},
      {LANGUAGE_CHINESE, u"x"},
      {LANGUAGE_FRENCH, u"x"},
      {LANGUAGE_GERMAN, u"x"},
      {LANGUAGE_JAPANESE, u"x"}}},
    {nullptr},
};

struct Translation : ::testing::Test {
    std::string home;
    void SetUp() override { home = TestEnv_Home(); }
};

// Goes the whole way round: the fixture's texts to CSV, the CSV's bytes checked, the CSV to a
// generated source, and that source parsed and held against the dictionary it began from.
TEST_F(Translation, ExportThenImportGivesBackEveryText) {
    std::string csv = home + "/texts.csv";
    ASSERT_EQ(Com_TextExport(csv.c_str(), fixture_identifiers, fixture_dictionary), 4);
    std::string bytes = TestEnv_ReadFile(csv);
    // Searching backwards from position 0 can match only at 0, so this tests the start of the
    // file: the UTF-8 byte order mark, then the header, whose last field has a comma after it too.
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF\"String Identifier\",\"String Description\",\"English\",\"French\","
                          "\"German\",\"Chinese Simplified\",\"Japanese\",\r\n",
                          0),
              0u);
    // In a CSV field a quote is doubled, while a backslash stays as it is; the backslash is
    // escaped only in the generated source.
    EXPECT_NE(bytes.find("fixtureQuoted,\"a \"\"quoted\"\" note, with a comma\",\"Say \"\"hi\"\", then \\ leave\\\","),
              std::string::npos);
    // A translation made for other English, and a text without a row, go
    // out as four empty fields.
    EXPECT_NE(bytes.find("fixtureStale,\"\",\"Changed English\",\"\",\"\",\"\",\"\",\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("fixturePlain,\"\",\"Plain\",\"\",\"\",\"\",\"\",\r\n"), std::string::npos);

    std::string source = home + "/dictionary.cpp";
    char error[256];
    ASSERT_EQ(Com_TextImport(csv.c_str(), source.c_str(), error, sizeof(error)), 4) << error;
    std::string generated = TestEnv_ReadFile(source);
    EXPECT_EQ(generated.rfind("\xEF\xBB\xBF\r\n#include \"base.h\"\r\n#include \"host.h\"\r\n#include \"text.h\"\r\n\r\n"
                              "// ! ! ! this file is machine generated by TextImportCSV_f ! ! !\r\n\r\n"
                              "dictionary_t dictionary_list[] = {\r\n\t{ &fixtureQuoted,\r\n\t\tLANGUAGE_ENGLISH, u\"",
                              0),
              0u);
    // The row of NULL has to close the table, as readers of a dictionary stop at the row without a
    // text.
    EXPECT_TRUE(EndsWith(generated, "\t\t},\r\n\t{ NULL }\r\n};\r\n"));
    // No raw line end inside a literal: every line of a row ends a literal
    // or the row.
    EXPECT_EQ(generated.find("\n\"\r"), std::string::npos);
    std::vector<row_t> rows = ParseGenerated(generated);
    ASSERT_EQ(rows.size(), 4u);
    // Used only to name the language in a failure's message; the comparison itself goes by
    // position.
    const int32_t order[5] = {LANGUAGE_ENGLISH, LANGUAGE_CHINESE, LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_JAPANESE};
    // Only the first two rows have translations that survive the export, and only for them does
    // the same index lead to the same text in both fixture lists.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(rows[(size_t)i].identifier, U8(fixture_identifiers[i].identifier));
        for (int k = 0; k < 5; k++) {
            EXPECT_EQ(rows[(size_t)i].texts[(size_t)k], U8(fixture_dictionary[i].entries[k].text))
                << rows[(size_t)i].identifier << " language " << order[k];
        }
    }
    // The English is the variable's present value and not the dictionary's "Old English", and none
    // of the "x" translations made for the old wording came through.
    EXPECT_EQ(rows[2].texts, (std::vector<std::string>{"Changed English", "", "", "", ""}));
}

// Each language has its own letter, so a column taken for another language shows as a swapped
// letter in the result.
TEST_F(Translation, ImportTakesTheColumnsFromTheHeader) {
    struct case_t {
        const char *csv;
        std::vector<std::string> texts;  // English, Chinese, French, German, Japanese
    };
    const case_t cases[] = {
        // Any other header: identifier, English, Chinese, French, German, Japanese.
        {"id,en,zh,fr,de,ja,\nrowA,\"E\",\"Z\",\"F\",\"D\",\"J\",\n", {"E", "Z", "F", "D", "J"}},
        // The export's names, in any order.
        {"\"Japanese\",\"String Identifier\",\"German\",\"English\",\"String Description\",\"French\","
         "\"Chinese Simplified\",\r\n\"J\",rowA,\"D\",\"E\",\"note\",\"F\",\"Z\",\r\n",
         {"E", "Z", "F", "D", "J"}},
        // Short rows leave the missing languages empty; blank lines are no rows.
        {"h\r\n\r\nrowA,E\r\n", {"E", "", "", "", ""}},
    };
    // The cases share both paths, so each import replaces the output of the one before.
    for (const case_t &c : cases) {
        std::string csv = home + "/in.csv";
        std::string out = home + "/out.cpp";
        TestEnv_WriteFile(csv, c.csv);
        char error[256];
        // The count is of rows with a text: the third case has a header, a blank line and one row,
        // and must give 1.
        ASSERT_EQ(Com_TextImport(csv.c_str(), out.c_str(), error, sizeof(error)), 1) << c.csv << error;
        std::vector<row_t> rows = ParseGenerated(TestEnv_ReadFile(out));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].identifier, "rowA");
        EXPECT_EQ(rows[0].texts, c.texts) << c.csv;
    }
}

TEST_F(Translation, RefusedFilesWriteNothing) {
    std::string csv = home + "/in.csv";
    std::string out = home + "/out.cpp";
    // The output already has contents, so a refused import that had opened or emptied it first
    // would show.
    TestEnv_WriteFile(out, "previous");
    struct case_t {
        std::string csv;
        const char *error;
    };
    // The first case has a good row before the bad one: one bad line refuses the whole file, and
    // lines count from 1 with the header. An identifier goes into the source outside a literal, so
    // it must be a plain C++ name. The third field is one character over the limit. In the last,
    // the byte C3 starts a pair that 28 can't complete.
    const case_t cases[] = {
        {"h\nok,\"a\",\nx); system(\"rm\"); (,\"b\",\n", "line 3 has no valid string identifier"},
        {"h\n1abc,\"a\",\n", "line 2 has no valid string identifier"},
        {"h\nok,\"" + std::string(1025, 'x') + "\",\n", "longer than 1024 characters"},
        {"h\nok,\"\xC3\x28\",\n", "is not UTF-8 text"},
    };
    for (const case_t &c : cases) {
        TestEnv_WriteFile(csv, c.csv);
        char error[256];
        EXPECT_EQ(Com_TextImport(csv.c_str(), out.c_str(), error, sizeof(error)), -1);
        EXPECT_NE(std::string(error).find(c.error), std::string::npos) << error;
        EXPECT_EQ(TestEnv_ReadFile(out), "previous");
    }
    // 1024 characters are a field; a file of only its header is no row.
    TestEnv_WriteFile(csv, "h\nok,\"" + std::string(1024, 'x') + "\",\n");
    char error[256];
    EXPECT_EQ(Com_TextImport(csv.c_str(), out.c_str(), error, sizeof(error)), 1);
    // RunLine runs the lines as console commands, so the commands must be added before it and are
    // removed at the end.
    Cmd_AddCommands(com_console_commands);
    TestEnv_WriteFile(csv, "\xEF\xBB\xBF\"String Identifier\",\r\n");
    // No rows is a success with a count of 0, unlike the -1 of a refusal, and the output becomes a
    // table with only its closing row.
    EXPECT_EQ(RunLine(("textImportCSV " + csv + " " + out).c_str()), "Wrote 0 strings to " + out + "\n");
    EXPECT_TRUE(EndsWith(TestEnv_ReadFile(out), "dictionary_t dictionary_list[] = {\r\n\t{ NULL }\r\n};\r\n"));
    EXPECT_EQ(RunLine(("textImportCSV " + home + "/none.csv " + out).c_str()),
              "Error: Couldn't open file " + home + "/none.csv\n");
    Cmd_RemoveCommands(com_console_commands);
}

TEST_F(Translation, ExportNeedsTheEnglishInterface) {
    Cmd_AddCommands(com_console_commands);
    std::string csv = home + "/texts.csv";
    int32_t saved = win_language;
    // The export takes the present value of each text as its English, so in another interface
    // language the English column would hold translations.
    win_language = LANGUAGE_FRENCH;
    EXPECT_EQ(RunLine(("textExportCSV " + csv).c_str()), "Error: UI language must be set to English for this to work\n");
    win_language = saved;
    // The path reads as empty: the command stopped before it wrote a line.
    EXPECT_EQ(TestEnv_ReadFile(csv), "");
    Cmd_RemoveCommands(com_console_commands);
}

// The repository's table is what the export of the program's texts writes:
// every listed text, its current English and all four translations, and the
// build's import changed none of them.
TEST_F(Translation, TheProgramsTableCoversEveryTextInEveryLanguage) {
    Cmd_AddCommands(com_console_commands);
    // The console command is given only a path and takes its texts and dictionary from these
    // globals, so the program's own are put in for the test and the former ones put back after it.
    const text_identifier_t *saved_ids = com_text_identifiers;
    const dictionary_t *saved_dictionary = win_dictionary;
    com_text_identifiers = text_identifiers;
    win_dictionary = dictionary_list;
    std::string csv = home + "/texts.csv";
    int count = 0;
    // Counts up to the closing row, whose text is null; the command must report the same number.
    for (const text_identifier_t *id = text_identifiers; id->text; id++) {
        count++;
    }
    EXPECT_EQ(RunLine(("textExportCSV " + csv).c_str()), "Wrote " + std::to_string(count) + " lines to " + csv + "\n");
    // Byte for byte, so a text added or reworded without a new export to the repository's table
    // fails here.
    EXPECT_EQ(TestEnv_ReadFile(csv), TestEnv_ReadFile(CORVELLA_TRANSLATIONS_CSV));
    for (const dictionary_t *row = dictionary_list; row->text; row++) {
        for (const dictionary_entry_t &entry : row->entries) {
            // The pointer is tested before its first character, so a missing translation fails the
            // check just as an empty one does.
            EXPECT_TRUE(entry.text && entry.text[0]) << U8(*row->text) << " " << entry.language;
        }
    }
    com_text_identifiers = saved_ids;
    win_dictionary = saved_dictionary;
    Cmd_RemoveCommands(com_console_commands);
}

}  // namespace

namespace {

// A row imported back from an export before it was translated has empty
// texts: the interface keeps its English instead of showing nothing.
TEST(TranslationApplied, AnEmptyTranslationKeepsTheText) {
    const char16_t *english = u"Plain";
    // The dictionary is keyed by this variable's address, and applying a language stores the
    // translation through it.
    const char16_t *variable = english;
    const dictionary_t dictionary[] = {
        {&variable,
         {{LANGUAGE_ENGLISH, u"Plain"},
          {LANGUAGE_CHINESE, u""},
          {LANGUAGE_FRENCH, u"Simple"},
          {LANGUAGE_GERMAN, u""},
          {LANGUAGE_JAPANESE, u""}}},
        {nullptr},
    };
    const dictionary_t *saved = win_dictionary;
    win_dictionary = dictionary;
    // German goes first, while the variable still holds the English. The check compares pointers,
    // so the variable must not have been touched; after the French it would hold "Simple".
    Win_ApplyDictionary(LANGUAGE_GERMAN);
    EXPECT_EQ(variable, english);
    Win_ApplyDictionary(LANGUAGE_FRENCH);
    EXPECT_EQ(std::u16string(variable), u"Simple");
    // The dictionary is local to this test, so the global must stop pointing at it before the test
    // returns.
    win_dictionary = saved;
}

}  // namespace
