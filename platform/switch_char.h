// The character that introduces a switch on the command line.
#ifndef BANDIX_PLATFORM_SWITCH_CHAR_H
#define BANDIX_PLATFORM_SWITCH_CHAR_H

char get_switch_char();

#endif
