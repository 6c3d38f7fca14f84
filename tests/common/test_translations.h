// The program's translation table as the tests read it (translations.csv),
// and the English a text shows where a person chose another language.
#pragma once

#include <string>
#include <vector>

// The table's language columns, in its order.
enum { TEST_ENGLISH, TEST_FRENCH, TEST_GERMAN, TEST_CHINESE, TEST_JAPANESE, TEST_LANGUAGES };

// The text of an identifier in one language; "" when the table has none.
std::string TestTranslations_Text(const char *identifier, int language);
// Every identifier of the table, in its order.
std::vector<std::string> TestTranslations_Identifiers(void);
// Every occurrence of `mark` in `text` replaced by `by`.
std::string TestTranslations_Replaced(std::string text, const std::string &mark, const std::string &by);
// The English words a text in `language` shows: words of the table's
// English texts and of the system's error texts (strerror) that no text of
// that language uses. `names` (paths, file names) are taken out first.
std::vector<std::string> TestTranslations_EnglishWords(const std::string &text, int language,
                                                       const std::vector<std::string> &names);
