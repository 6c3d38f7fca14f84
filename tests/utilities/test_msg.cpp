/*
 * Checks a byte buffer that is written at its length and read at a separate position, and the
 * tokenizer that reads text from it. The fixture supplies a heap buffer that can grow; other cases
 * build a msg_t over local storage to test fixed capacity and cut-off data. Token readers need a
 * zero terminator inside the counted length, which SetText adds. Tokens drives the tokenizer on
 * plain strings, and a later test compares the two buffer readers step by step. Reusing a buffer
 * takes a reset of both readpos and length.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/utilities/console_output.h"
#include "utilities/mem_heap.h"
#include "utilities/msg.h"

namespace {

struct MsgTest : ::testing::Test {
    msg_t msg;
    void SetUp() override { Msg_Init(&msg, Heap_Default()); }
    void TearDown() override { Mem_Free(msg.data); }
    // Puts a text with its terminator into the buffer for the token readers.
    void SetText(const char *text) {
        // The added one counts the terminator as data; without it the token readers would refuse
        // the text.
        int32_t n = (int32_t)strlen(text) + 1;
        // A failed ASSERT leaves SetText but not the test that called it, so the calling test
        // would carry on.
        ASSERT_TRUE(Msg_Reserve(&msg, n));
        Msg_WriteData(&msg, n, text);
    }
};

TEST_F(MsgTest, LongsAreLittleEndianAndReadsPastTheEndGiveMinusOne) {
    Msg_WriteLong(&msg, 0x01020304);
    Msg_WriteByte(&msg, 0xAA);
    Msg_WriteByte(&msg, 0xBB);
    Msg_WriteByte(&msg, 0xCC);
    ASSERT_EQ(msg.length, 7);
    EXPECT_EQ(msg.data[0], 0x04);
    EXPECT_EQ(msg.data[3], 0x01);
    EXPECT_EQ(Msg_ReadLong(&msg), 0x01020304);
    // Exactly three bytes left: refused, readpos kept.
    EXPECT_EQ(Msg_ReadLong(&msg), -1);
    EXPECT_EQ(msg.readpos, 4);
    // The fourth byte completes AA BB CC DD, which read lowest byte first is 0xDDCCBBAA. The top
    // bit is set, hence the unsigned comparison.
    Msg_WriteByte(&msg, 0xDD);
    EXPECT_EQ((uint32_t)Msg_ReadLong(&msg), 0xDDCCBBAAu);
    EXPECT_EQ(msg.readpos, msg.length);
}

TEST_F(MsgTest, GrowthDoublesToThePowerOfTwoThatFits) {
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = (uint8_t)i;
    }
    ASSERT_TRUE(Msg_Reserve(&msg, 300));
    Msg_WriteData(&msg, 300, bytes.data());
    // 256 is too small for 300 bytes, so the capacity becomes 512. Later 4300 bytes pass 4096 and
    // give 8192.
    EXPECT_EQ(msg.capacity, 512);
    EXPECT_EQ(memcmp(msg.data, bytes.data(), 300), 0);
    for (int i = 0; i < 1000; i++) {
        Msg_WriteLong(&msg, i);
    }
    EXPECT_EQ(msg.capacity, 8192);  // 300 + 4000 bytes
    EXPECT_EQ(msg.overflow, 0);
    EXPECT_FALSE(Msg_Reserve(&msg, MSG_MAX_CAPACITY));
}

// A write that does not fit is dropped whole: the second long finds two free bytes and stores none
// of its four. The overflow mark then stays set, yet smaller writes that fit still succeed. The
// block is on the stack, so nothing is freed.
TEST(Msg, BufferWithoutHeapOverflowsInsteadOfGrowing) {
    uint8_t block[6];
    msg_t msg = {};
    msg.data = block;
    msg.capacity = sizeof(block);
    Msg_WriteLong(&msg, 7);
    Msg_WriteLong(&msg, 8);  // no room
    EXPECT_EQ(msg.length, 4);
    EXPECT_EQ(msg.overflow, 1);
    Msg_WriteByte(&msg, 1);
    Msg_WriteByte(&msg, 2);
    EXPECT_EQ(msg.length, 6);
    Msg_WriteByte(&msg, 3);
    EXPECT_EQ(msg.length, 6);
    Msg_WriteWideString(&msg, u"x");
    EXPECT_EQ(msg.length, 6);
    EXPECT_EQ(msg.overflow, 1);
}

TEST_F(MsgTest, PrintfTextsFollowEachOtherWithoutZeros) {
    // The terminator is written but not counted, so the next text starts on top of it: "ab1" ends
    // at length 3 and "-cd" takes it to 6.
    Msg_Printf(&msg, "ab%d", 1);
    Msg_Printf(&msg, "-%s", "cd");
    ASSERT_EQ(msg.length, 6);
    EXPECT_EQ(std::string((char *)msg.data, 6), "ab1-cd");
    EXPECT_EQ(msg.data[6], 0);  // terminated for readers, not counted
}

TEST_F(MsgTest, StringReadersStayInsideTheData) {
    Msg_WriteData(&msg, 3, "hi");
    Msg_WriteWideString(&msg, u"w\u00e9");  // starts at odd offset 3
    Msg_WriteWideString(&msg, u"");
    EXPECT_STREQ(Msg_ReadString(&msg), "hi");
    const char16_t *w = Msg_ReadWideString(&msg);
    EXPECT_EQ(std::u16string(w), u"w\u00e9");
    // Offset 3 plus two characters and a terminator of two bytes each makes 9; the empty string
    // adds its terminator alone, up to 11.
    EXPECT_EQ(msg.readpos, 9);
    EXPECT_EQ(std::u16string(Msg_ReadWideString(&msg)), u"");
    EXPECT_EQ(msg.readpos, msg.length);
    // At the end: empty results, readpos kept.
    EXPECT_STREQ(Msg_ReadString(&msg), "");
    EXPECT_EQ(std::u16string(Msg_ReadWideString(&msg)), u"");
    EXPECT_EQ(msg.readpos, msg.length);

    // Characters that run on past the length are refused.
    msg_t cut = {};
    char bytes[] = {'a', 'b', 'c', 0};
    cut.data = (uint8_t *)bytes;
    cut.capacity = 4;
    // The zero at index 3 exists but lies outside the length, so the string counts as unterminated
    // and readpos does not move.
    cut.length = 3;
    EXPECT_STREQ(Msg_ReadString(&cut), "");
    EXPECT_EQ(cut.readpos, 0);
    char16_t wide[] = {u'a', u'b', 0};
    cut.data = (uint8_t *)wide;
    cut.capacity = 6;
    // The wide terminator occupies bytes 4 and 5. A length of 5 cuts it in half, and half a
    // terminator does not count.
    cut.length = 5;
    EXPECT_EQ(std::u16string(Msg_ReadWideString(&cut)), u"");
    EXPECT_EQ(cut.readpos, 0);
}

// Collects tokens until an empty one comes back, which marks a stop and not necessarily the end of
// the text. An empty quoted string would stop it too. The end pointer points into text, so text
// must outlive it.
std::vector<std::string> Tokens(const char *text, int flags, const char **end = nullptr) {
    std::vector<std::string> out;
    char token[MSG_TOKEN_SIZE];
    const char *cursor = text;
    for (;;) {
        Str_ParseToken(token, &cursor, flags);
        if (!token[0]) {
            break;
        }
        out.push_back(token);
    }
    if (end) {
        *end = cursor;
    }
    return out;
}

TEST(Tokens, TableOfTexts) {
    typedef std::vector<std::string> V;
    struct Case {
        const char *text;
        int flags;
        V tokens;
        const char *rest;  // text left at the cursor when the stream ends
    } cases[] = {
        {"layer name 12 {\n", 3, V{"layer", "name", "12", "{"}, ""},
        {"layer name 12 {\n", 0, V{"layer", "name", "12"}, "{\n"},
        {"a \"two words\" b", 0, V{"a", "two words", "b"}, ""},
        {"\"\"\"say \"hi\"\nthere\"\"\" x", 0, V{"say \"hi\"\nthere", "x"}, ""},
        {"\"open\nnext", 1, V{"open", "next"}, ""},
        {"word // note\nnext", 0, V{"word"}, "\nnext"},
        {"a /* x\ny */ b /*/ c", 1, V{"a", "b", "c"}, ""},
        {"a /* open", 1, V{"a"}, ""},
        {"a//b /*c*/", 4, V{"a//b", "/*c*/"}, ""},
        {"x\"y/z w", 0, V{"x\"y/z", "w"}, ""},
        {"a}b", 0, V{"a"}, "}b"},
        {"a}b", 2, V{"a", "}", "b"}, ""},
        {"\t\r a\x01 b", 0, V{"a"}, "\x01 b"},
        {"\xC3\xA9t\xC3\xA9 x", 0, V{"\xC3\xA9t\xC3\xA9", "x"}, ""},
    };
    for (const Case &c : cases) {
        const char *end;
        EXPECT_EQ(Tokens(c.text, c.flags, &end), c.tokens) << c.text;
        EXPECT_STREQ(end, c.rest) << c.text;
    }
}

// The 256th character starts a new token, so 300 becomes 255 + 45. For quoted text the test fixes
// just the first piece.
TEST(Tokens, LongWordsAreSplitAt255) {
    std::string word(300, 'q');
    std::vector<std::string> tokens = Tokens(word.c_str(), 0);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].size(), 255u);
    EXPECT_EQ(tokens[1].size(), 45u);
    std::string quoted = "\"" + std::string(300, 'r') + "\"";
    tokens = Tokens(quoted.c_str(), 0);
    ASSERT_GE(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].size(), 255u);
}

TEST_F(MsgTest, TokenReadersAndBlocks) {
    SetText("head 3 {\n a { b } \"{c\" d\n}\nnext\n");
    EXPECT_STREQ(Msg_ReadToken(&msg, 1), "head");
    // The expected word reads as null; anything else is handed back, read
    // across lines and with braces as tokens, case and all.
    EXPECT_EQ(Msg_ExpectToken(&msg, "3"), nullptr);
    EXPECT_STREQ(Msg_ExpectToken(&msg, "}"), "{");
    // a, {, b, }, "{c" (counts as an opening), d, } -> still open: ends at
    // the end of the data.
    EXPECT_EQ(Msg_SkipBlock(&msg), 0);

    // Resetting length makes SetText write from the front, and resetting readpos makes the readers
    // start there.
    msg.readpos = 0;
    msg.length = 0;
    SetText("a { b } c }\nrest");
    // Skipping begins at depth 1, as if the opening brace had been read. The inner pair goes to 2
    // and back, so the last brace closes the block and "rest" comes next.
    EXPECT_EQ(Msg_SkipBlock(&msg), '}');
    EXPECT_STREQ(Msg_ReadToken(&msg, 1), "rest");

    msg.readpos = 0;
    msg.length = 0;
    SetText("one two // x\nthree");
    // The skip stops on the newline, not after it. A read confined to the line therefore gives
    // nothing, and one that may cross lines gives "three".
    Msg_SkipLine(&msg);
    EXPECT_EQ(msg.data[msg.readpos], '\n');
    EXPECT_STREQ(Msg_ReadToken(&msg, 0), "");
    EXPECT_STREQ(Msg_ReadToken(&msg, 1), "three");
    EXPECT_STREQ(Msg_ReadToken(&msg, 1), "");

    msg.readpos = 0;
    msg.length = 0;
    SetText("Head\n\n}");
    EXPECT_STREQ(Msg_ExpectToken(&msg, "head"), "Head");
    EXPECT_EQ(Msg_ExpectToken(&msg, "}"), nullptr);
    EXPECT_STREQ(Msg_ExpectToken(&msg, "}"), "") << "the end is no match";
}

// A word taken where it stands is the token the tokenizer copies, and the
// read goes on from the same place: there is one tokenizer.
TEST_F(MsgTest, WordsWhereTheyStandAreTheTokens) {
    const std::string long_word(300, 'q');
    const std::string texts[] = {
        "head version 20 {\n\tT 5 1 S 3 FIRST TEMP  \n\tt 9 2 N 4 1 2 3 4 0 0 128 128\n}\n",
        "a \"two words\" b \"\"\"say \"hi\"\nthere\"\"\" x",
        "word // note\nnext /* x\ny */ b /*/ c",
        "a}b{c \"open\nnext\t\r a\x01 b",
        long_word + " " + long_word,
    };
    for (const std::string &text : texts) {
        for (int lines : {0, 1}) {
            SCOPED_TRACE(text + (lines ? " (lines)" : ""));
            // A second buffer with the same text gives the two readers independent positions, so
            // they can be compared after each token.
            msg_t words;
            Msg_Init(&words, Heap_Default());
            ASSERT_TRUE(Msg_Reserve(&words, (int32_t)text.size() + 1));
            Msg_WriteData(&words, (int32_t)text.size() + 1, text.c_str());
            msg.readpos = 0;
            msg.length = 0;
            SetText(text.c_str());
            // The bound keeps the loop finite even if a reader fails to advance. The first text
            // has more than 20 words when lines are crossed, so its tail is not compared.
            for (int i = 0; i < 20; i++) {
                const std::string token = Msg_ReadToken(&msg, lines);
                int32_t length = -1;
                const char *word = Msg_ReadWord(&words, lines, &length);
                // The word is taken by length, because it is followed by the rest of the text and
                // not by a terminator of its own.
                EXPECT_EQ(std::string(word, (size_t)length), token);
                EXPECT_EQ(words.readpos, msg.readpos);
                if (token.empty()) {
                    break;
                }
            }
            Mem_Free(words.data);
        }
    }
}

// The refused read returns an empty token, makes one report and leaves readpos at 0, so the whole
// word can be read once the zero is added. A buffer with no data is not terminated either.
TEST_F(MsgTest, UnterminatedTextIsCheckableAndNeverTokenized) {
    Msg_WriteData(&msg, 4, "abcd");
    EXPECT_FALSE(Msg_IsTerminated(&msg));
    ReportCatcher catcher;
    EXPECT_STREQ(Msg_ReadToken(&msg, 1), "");
    EXPECT_EQ(msg.readpos, 0);
    EXPECT_EQ(catcher.Take().size(), 1u);
    Msg_WriteByte(&msg, 0);
    EXPECT_TRUE(Msg_IsTerminated(&msg));
    EXPECT_STREQ(Msg_ReadToken(&msg, 1), "abcd");
    msg_t empty = {};
    EXPECT_FALSE(Msg_IsTerminated(&empty));
}

}  // namespace
