// A start on a document the storage refuses for what it holds (given on the
// command line, as a file manager gives it): the person reads why in their
// own words and language, and what they can do, and the program ends by
// itself with a failure, leaving the file as it was. Never the engine's
// "Could not open ... (File is corrupt [2])" or "(Unknown file format)".
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/storage/x9_compress.h"
#include "tests/common/test_env.h"
#include "tests/e2e/e2e_lib.h"
#include "tests/server/zone_fixture.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"

namespace {

enum fault_t { EMPTY, DAMAGED, NOT_A_DOCUMENT, FAULTS };

// Words of each fault, and of the way on, as each language says them.
struct language_words_t {
    int32_t language;
    const char *fault[FAULTS];
    const char *way_on;
};
const language_words_t languages[] = {
    {LANGUAGE_ENGLISH,
     {"the file is empty, so it holds no picture", "the file is damaged, and no save in it can be read",
      "it is neither a Corvella document (.cvl) nor a picture Corvella reads"},
     "start Corvella without a document to begin a new one; from there, File > Open opens another document"},
    {LANGUAGE_FRENCH,
     {"le fichier est vide, il ne contient donc aucune image",
      "le fichier est endommagé et aucune sauvegarde qu'il contient ne peut être lue",
      "ce n'est ni un document Corvella (.cvl) ni une image que Corvella sait lire"},
     "lancez Corvella sans document pour en commencer un nouveau ; de là, Fichier > Ouvrir ouvre un autre document"},
    {LANGUAGE_GERMAN,
     {"Die Datei ist leer und enthält daher kein Bild",
      "Die Datei ist beschädigt, und keine Sicherung darin kann gelesen werden",
      "Es ist weder ein Corvella-Dokument (.cvl) noch ein Bild, das Corvella lesen kann"},
     "starte Corvella ohne Dokument, um ein neues zu beginnen; dort öffnet Datei > Öffnen ein anderes Dokument"},
    {LANGUAGE_CHINESE,
     {"该文件是空的，不包含任何图像", "该文件已损坏，其中没有可以读取的保存",
      "它既不是 Corvella 文档（.cvl），也不是 Corvella 能读取的图像"},
     "请不带文档启动 Corvella 以新建文档；然后可以通过 文件 > 打开 打开其他文档"},
    {LANGUAGE_JAPANESE,
     {"ファイルが空で、画像が含まれていません", "ファイルが破損していて、その中の保存をどれも読み込めません",
      "Corvella のドキュメント（.cvl）でも、Corvella が読み込める画像"},
     "ドキュメントを指定せずに Corvella を起動して新しいドキュメントを始めてください"},
};

// The engine's own words, which the person must not be left with.
const char *const engine_words[] = {"File is corrupt", "Unknown file format", "X9:", "Couldn't open file"};

TEST_F(EndToEnd, AStartOnADocumentRefusedForWhatItHoldsSaysWhyAndAWayOnInThePersonsLanguage) {
    // A painted document, stored and ended as a session ends.
    const std::string painted = home + "/painted.cvl";
    {
        e2e_program_t first;
        ASSERT_TRUE(E2E_StartOnDocument(first, painted)) << E2E_Messages();
        e2e_window_box_t box = first.Geometry();
        E2E_Stroke(box.x + box.width / 3, box.x + 2 * box.width / 3, box.y + box.height / 2);
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_Saved(first); })) << first.Title();
        ASSERT_EQ(kill(first.pid, SIGTERM), 0);
        ASSERT_EQ(first.WaitForExit(), 0);
    }
    const std::string document = TestEnv_ReadFile(painted);
    ASSERT_GT(document.size(), 1000u);
    // Its mark (the first 20 bytes) kept and everything after it zeroed: both
    // header slots and every table gone.
    std::string slots_and_tables_gone = document.substr(0, 20) + std::string(document.size() - 20, '\0');
    struct Shape {
        const char *what, *name;
        std::string bytes;
        fault_t fault;
    } shapes[] = {
        {"a zero-length file", "empty.cvl", "", EMPTY},
        {"a 12-byte file", "twelve.cvl", document.substr(0, 12), DAMAGED},
        {"a file cut inside the older save", "cut.cvl", document.substr(0, 150), DAMAGED},
        {"both header slots and the tables bad", "slots.cvl", slots_and_tables_gone, DAMAGED},
        {"another kind of file named .cvl", "photo.cvl", "\x89PNG\r\n\x1a\n" + std::string(200, 'x'), NOT_A_DOCUMENT},
        {"an unknown format", "notes.txt", "a shopping list\n", NOT_A_DOCUMENT},
    };
    for (const language_words_t &words : languages) {
        MT_SetVariableString("language_after_restart", std::to_string(words.language).c_str());
        for (const Shape &shape : shapes) {
            SCOPED_TRACE(std::string(shape.what) + " in language " + std::to_string(words.language));
            const std::string path = home + "/" + shape.name;
            TestEnv_WriteFile(path, shape.bytes);
            unlink((home + "/messages.log").c_str());
            e2e_program_t program;
            ASSERT_TRUE(program.Start(path));
            EXPECT_EQ(program.WaitForRefusal(), 1) << "it did not end by itself with a failure (-2: it showed its window)";
            const std::string said = E2E_Messages();
            EXPECT_NE(said.find(path), std::string::npos) << said;
            EXPECT_NE(said.find(words.fault[shape.fault]), std::string::npos) << said;
            EXPECT_NE(said.find(words.way_on), std::string::npos) << said;
            for (const char *engine : engine_words) {
                EXPECT_EQ(said.find(engine), std::string::npos) << "the engine's words: " << said;
            }
            EXPECT_TRUE(TestEnv_ReadFile(path) == shape.bytes) << "the file was changed";
        }
    }
    MT_SetVariableString("language_after_restart", std::to_string(LANGUAGE_ENGLISH).c_str());

    // A document whose container is whole and whose head a newer Corvella
    // wrote: the storage opens it and the engine refuses it. That refusal
    // is not damage: the person reads the engine's own words, which say
    // what to do.
    const std::string newer = home + "/newer.cvl";
    TestEnv_WriteFile(newer, document);
    zone_state_t blobs;
    ASSERT_EQ(ZoneTest_OpenState(newer, &blobs), 0);
    const std::string &stored = blobs[0];
    ASSERT_GE(stored.size(), 5u);
    int32_t raw_size = 0;
    memcpy(&raw_size, stored.data() + 1, 4);
    std::string head((size_t)raw_size, '\0');
    ASSERT_EQ(X9_Decompress(head.data(), stored.data(), (int64_t)stored.size()), raw_size);
    const size_t version = head.find("version 20");
    ASSERT_NE(version, std::string::npos) << head.substr(0, 80);
    head.replace(version, 10, "version 21");
    std::string encoded((size_t)X9_CompressBound((int32_t)head.size(), 1), '\0');
    encoded.resize((size_t)X9_Compress(encoded.data(), head.data(), (int32_t)head.size(), 1));
    ASSERT_EQ(ZoneTest_AddBlob(newer, 0, encoded), 0);
    const std::string newer_bytes = TestEnv_ReadFile(newer);
    // In another language the way on comes in the person's words, never
    // the engine's English.
    const struct {
        int32_t language;
        const char *way_on;
        const char *damaged;
    } newer_words[] = {
        {LANGUAGE_ENGLISH, "download the latest version of Corvella", languages[0].fault[DAMAGED]},
        {LANGUAGE_FRENCH, "téléchargez la dernière version pour l'ouvrir", languages[1].fault[DAMAGED]},
        {LANGUAGE_JAPANESE, "開くには最新版をダウンロードしてください", languages[4].fault[DAMAGED]},
    };
    for (const auto &words : newer_words) {
        SCOPED_TRACE("language " + std::to_string(words.language));
        MT_SetVariableString("language_after_restart", std::to_string(words.language).c_str());
        unlink((home + "/messages.log").c_str());
        e2e_program_t program;
        ASSERT_TRUE(program.Start(newer));
        EXPECT_EQ(program.WaitForRefusal(), 1) << "it did not end by itself with a failure (-2: it showed its window)";
        const std::string said = E2E_Messages();
        EXPECT_NE(said.find(words.way_on), std::string::npos) << said;
        EXPECT_EQ(said.find(words.damaged), std::string::npos) << "called damaged: " << said;
        if (words.language != LANGUAGE_ENGLISH) {
            EXPECT_EQ(said.find("download"), std::string::npos) << "the engine's English: " << said;
        }
        EXPECT_TRUE(TestEnv_ReadFile(newer) == newer_bytes) << "the file was changed";
    }
    MT_SetVariableString("language_after_restart", std::to_string(LANGUAGE_ENGLISH).c_str());
}

}  // namespace
