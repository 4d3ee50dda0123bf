#include "platform/switch_char.h"

// Linux has no configurable switch character; "/" is what the help text shows.
char get_switch_char() {
    return '/';
}
