// Dragging a file out of the window into another program (XDND source).
#pragma once

// Runs the drag of the file at the absolute UTF-8 `path` until the button
// comes up or Escape is pressed. 0 after the drag, -1 when it could not start.
int Sys_DragOutFile(const char *path);
