// The client's 2D drawing through the renderer: the frame, the console panel with its input
// line, and the notify lines.
#pragma once

// Draws one frame of the screen through the active renderer and presents it.
void CL_DrawScreen();
// The console panel over the top lines lines of the screen (the input line at its bottom).
void CL_DrawConsole(float fraction);
// The notify lines at the top of the screen while the console is up.
void CL_DrawNotify();
