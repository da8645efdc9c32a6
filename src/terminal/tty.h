// The terminal's state as this process changed it, so that every end of
// the program -- normal exit, Halt, or a signal -- puts it back.
#pragma once

namespace tov::term {

// True when `fd` is a terminal.
bool IsTerminal(int fd);

// Puts terminal input `fd` into raw mode (no line editing, no echo; Ctrl+C
// still raises SIGINT) after recording its settings. False when `fd` is not
// a terminal or cannot be changed. Calling it again while raw does nothing.
bool EnableRawInput(int fd);

// Restores the input settings recorded by EnableRawInput, once.
void RestoreInput();

// What the program has changed on the output terminal; RestoreTerminal()
// undoes exactly these.
void NoteAlternateScreen(bool on);
void NoteCursorHidden(bool on);
void NoteColored(bool on);

// Writes all of `len` bytes to `fd`, retrying after interruptions.
// Async-signal-safe.
void WriteAll(int fd, const char* data, unsigned long len);

// Leaves the alternate screen, resets the colours, shows the cursor (each
// only when noted as changed, writing to standard output) and restores the
// input settings. Async-signal-safe: used from signal handlers as well as
// from the exit hook.
void RestoreTerminal();

}  // namespace tov::term
