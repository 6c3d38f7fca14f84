// The export save dialog and dragging an exported file out of the window.
#pragma once

#include <stdint.h>

#include "utilities/mt_path.h"

// Types of the export dialog, counted from 1, and their default extensions.
#define WIN_EXPORT_TYPES 8
// A path of the one limit every path has (MT_PathLimit): an export takes
// any name a document takes.
#define WIN_EXPORT_PATH MT_PATH_SIZE

// The type preselected for an extension ("psd" gives 6); an extension not in
// the table gives 5 (PNG). Letter case counts.
int32_t Win_ExportTypeIndex(const char16_t *extension);
// The default extension of a type index ("" for the first, null past the
// table or for the last).
const char16_t *Win_ExportTypeExtension(int32_t index);
// Asks for the file to export into, titled "Export". 1 with the chosen path
// in `out` (at most 260 characters; a longer one is refused with why and
// the way on, never cut), else 0.
int Win_ExportDialog(char16_t out[WIN_EXPORT_PATH], const char16_t *extension);
// Lets the user drag the file out of the window into another program.
// 0 after the drag ended, -1 when it could not start.
int Win_DragOutFile(const char16_t *path);
