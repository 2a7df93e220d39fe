#pragma once

// Windows has no signals for a console program's end: Ctrl-C, Ctrl-Break and the console window
// being closed (or the user logging off) arrive as console control events on a thread of their
// own. The handler calls `stop` for each of them, as SIGINT, SIGTERM and SIGHUP do on POSIX.
void installConsoleStopHandler(void (*stop)());
