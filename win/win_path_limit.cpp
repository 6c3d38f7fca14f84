// The refusal of a path that passes the one limit: why, naming the path and
// the limit, then the way on for what was asked. The limit itself is
// MT_PathLimit's; these words only say it.
#include "win/win_path_limit.h"

#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"

// Turns the verdict of MT_PathLimit into a message of two paragraphs: a reason that quotes the
// path, then advice picked by what the caller was doing. The reasons are format strings and the
// advice is plain text, so Win_PathRefusal formats the reason first and then joins the two. The
// placeholders must stay in step with the arguments passed there: path, then limit for this text,
// the path alone for the next.
const char16_t *textPathOverLimit = u"\"%ls\" is longer than the %i characters a path may have in Corvella.";
const char16_t *textPathNameOverLimit = u"The name in \"%ls\" is longer than its folder takes.";
const char16_t *textPathLimitOpenHelp = u"Corvella cannot open it. Move the file to a folder with a shorter path, "
                                          u"or give it a shorter name, then open it again.";
const char16_t *textPathLimitSaveHelp = u"Nothing was saved, and your work is kept as it was. Choose a shorter "
                                          u"name, or a folder with a shorter path, and save again.";
const char16_t *textPathLimitExportHelp = u"Nothing was exported, and your work is kept as it was. Choose a "
                                            u"shorter name, or a folder with a shorter path, and export again.";
const char16_t *textPathLimitExportNamedHelp =
    u"Nothing was exported, and your work is kept as it was. Choose a folder with a shorter path under Location on "
    u"the export page (Folder... lets you give the file a shorter name), and export again.";

const char16_t *textPathLimitWrittenHelp = u"The file was written, but the export bar cannot offer it. Open it from "
                                           u"its folder, or write it again under a shorter path.";

// On 0 `out` is left untouched, so its text counts only after a 1.
int Win_PathRefusal(char16_t *out, int size, const char16_t *path, int asked) {
    const int why = MT_PathLimit(path);
    if (why == MT_PATH_FITS) {
        return 0;
    }
    // WIN_PATH_EXPORT_NAMED has no test of its own: it takes the last branch, as would a value not
    // named here.
    const char16_t *help = asked == WIN_PATH_OPEN     ? textPathLimitOpenHelp
                           : asked == WIN_PATH_SAVE   ? textPathLimitSaveHelp
                           : asked == WIN_PATH_EXPORT ? textPathLimitExportHelp
                           : asked == WIN_PATH_WRITTEN ? textPathLimitWrittenHelp
                                                      : textPathLimitExportNamedHelp;
    char16_t said[2048];
    if (why == MT_PATH_TOO_LONG) {
        // The number told is one less than MT_PATH_SIZE, which also counts the closing zero.
        MT_SnPrintfWide(said, (int)(sizeof(said) / sizeof(said[0])), textPathOverLimit, path, MT_PATH_SIZE - 1);
    } else {
        MT_SnPrintfWide(said, (int)(sizeof(said) / sizeof(said[0])), textPathNameOverLimit, path);
    }
    // `said` goes in as an argument, never as the format, because the path quoted in it may hold a
    // percent sign.
    MT_SnPrintfWide(out, size, u"%ls\n\n%ls", said, help);
    return 1;
}
