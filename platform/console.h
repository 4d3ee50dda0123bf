// The console: messages on standard output and standard error.
//
// Standard output is unbuffered while it is a terminal and written in
// 512-byte blocks when redirected; standard error is always unbuffered.
// Write failures on the console are ignored.
#ifndef BANDIX_PLATFORM_CONSOLE_H
#define BANDIX_PLATFORM_CONSOLE_H

void console_write(const char* text);
void error_write(const char* text);
void flush_console();

#endif
