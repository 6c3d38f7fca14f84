// The words that refuse a path longer than the one limit a path has
// (MT_PathLimit), wherever a file is named: the start's document, the file
// dialogs' choice, an export's name. One set of words, so the person reads
// the same limit and the same way on everywhere.
#pragma once

// What was asked of the path: the way on the words give.
enum {
    WIN_PATH_OPEN,         // a document to open
    WIN_PATH_SAVE,         // a name chosen to save under
    WIN_PATH_EXPORT,       // a name chosen to export into
    WIN_PATH_EXPORT_NAMED, // the name an export makes for itself in a folder of the export page
    WIN_PATH_WRITTEN,      // a file a command wrote, to be offered on the export bar
};

// The way on for a file a command wrote whose path the export bar cannot
// hold.
extern const char16_t *textPathLimitWrittenHelp;
// 0 when `path` fits the limit; else 1, with why and the way on (two
// paragraphs) in `out`, `size` units.
int Win_PathRefusal(char16_t *out, int size, const char16_t *path, int asked);
