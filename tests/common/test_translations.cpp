/*
 * Reads the translation table from its CSV file once and answers questions about it from memory.
 * Identifiers and single texts come straight from the rows. The search for English words left in a
 * translated text splits the table and the text with the same word rule, then compares them as
 * sets.
 */
#include "tests/common/test_translations.h"

#include <string.h>

#include <fstream>
#include <set>
#include <sstream>

#ifndef CORVELLA_TRANSLATIONS_CSV
#error "the tests read the program's translation table"
#endif

namespace {

// The rows: identifier, note, then the texts of each language.
const std::vector<std::vector<std::string>> &Table(void) {
    static std::vector<std::vector<std::string>> rows;
    // Even an empty or unreadable file leaves one empty row, so the file is parsed only once;
    // lookups then find nothing.
    if (!rows.empty()) {
        return rows;
    }
    std::ifstream in(CORVELLA_TRANSLATIONS_CSV);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    rows.emplace_back();
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote: "say ""hi"", now" is the
            // single field say "hi", now. Commas and line breaks inside quotes are kept as text.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                i++;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
        } else if (c != '\r') {
            field += c;
        }
    }
    return rows;
}

// Words of Latin letters, three or more, in lower case.
std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    // Runs one step past the end, where the 0 closes a word that reaches the end of the text.
    // Other bytes separate words too: "Can't open" gives "can" and "open", the lone "t" being too
    // short.
    for (size_t i = 0; i <= text.size(); i++) {
        char c = i < text.size() ? text[i] : 0;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            word += (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
            continue;
        }
        if (word.size() >= 3) {
            words.push_back(word);
        }
        word.clear();
    }
    return words;
}

}  // namespace

std::vector<std::string> TestTranslations_Identifiers(void) {
    std::vector<std::string> identifiers;
    const std::vector<std::vector<std::string>> &rows = Table();
    // Row 0 is the heading.
    for (size_t i = 1; i < rows.size(); i++) {
        if (!rows[i].empty() && !rows[i][0].empty()) {
            identifiers.push_back(rows[i][0]);
        }
    }
    return identifiers;
}

std::string TestTranslations_Text(const char *identifier, int language) {
    for (const std::vector<std::string> &row : Table()) {
        // Two columns precede the languages, so TEST_FRENCH (1) is column 3 and needs a row of at
        // least four fields.
        if (row.size() > (size_t)language + 2 && row[0] == identifier) {
            return row[(size_t)language + 2];
        }
    }
    return "";
}

std::string TestTranslations_Replaced(std::string text, const std::string &mark, const std::string &by) {
    if (mark.empty()) {
        return text;
    }
    // The search goes on behind the inserted text, so a `by` that contains `mark` is not replaced
    // again.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
        text.replace(at, mark.size(), by);
    }
    return text;
}

std::vector<std::string> TestTranslations_EnglishWords(const std::string &text, int language,
                                                       const std::vector<std::string> &names) {
    std::set<std::string> english, own;
    for (const std::vector<std::string> &row : Table()) {
        // Rows without a text column for this language add nothing to either set.
        if (row.size() > (size_t)language + 2) {
            for (const std::string &w : Words(row[2])) {
                english.insert(w);
            }
            for (const std::string &w : Words(row[(size_t)language + 2])) {
                own.insert(w);
            }
        }
    }
    for (int error = 1; error < 134; error++) {
        for (const std::string &w : Words(strerror(error))) {
            english.insert(w);
        }
    }
    std::string rest = text;
    for (const std::string &name : names) {
        // The space keeps the words on both sides from joining. Names go in the given order, so a
        // longer one belongs before its own beginning: taking "/tmp" out first would leave "file"
        // of "/tmp/file".
        rest = TestTranslations_Replaced(rest, name, " ");
    }
    std::vector<std::string> found;
    for (const std::string &w : Words(rest)) {
        // A word both languages use does not count, and a word that occurs twice in the text is
        // listed twice.
        if (english.count(w) && !own.count(w)) {
            found.push_back(w);
        }
    }
    return found;
}
