// The log: Log.txt (or the dated name) in the start directory, mirrored to the debugger output.
#pragma once

// Deletes and re-creates the log file; always 1.
int CreateLogFile();
// Both return -1 so a failing function can return its log call. WriteLogFormat ends the line.
int WriteLogString(const char* text);
int WriteLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
int IncreaseLogIndent();
int DecreaseLogIndent();
// Writes the text, ends the library and the process (exit status 255).
[[noreturn]] void ExitWithFatalError(const char* text);
[[noreturn]] void ExitWithFatalErrorFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
