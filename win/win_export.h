// The export save dialog and dragging an exported file out of the window.
#pragma once

#include <stdint.h>

// Types of the export dialog, counted from 1, and their default extensions.
#define WIN_EXPORT_TYPES 8
#define WIN_EXPORT_PATH 256  // 255 characters and the terminator

// The type preselected for an extension ("psd" gives 6); an extension not in
// the table gives 5 (PNG). Letter case counts.
int32_t Win_ExportTypeIndex(const char16_t *extension);
// The default extension of a type index ("" for the first, null past the
// table or for the last).
const char16_t *Win_ExportTypeExtension(int32_t index);
// Asks for the file to export into, titled "Export". 1 with the chosen path
// in `out` (at most 255 characters; a longer one is refused, never cut),
// else 0.
int Win_ExportDialog(char16_t out[WIN_EXPORT_PATH], const char16_t *extension);
// Lets the user drag the file out of the window into another program.
// 0 after the drag ended, -1 when it could not start.
int Win_DragOutFile(const char16_t *path);
