/*
 * Cuts the bytes at the block's end; a part-filled block waits for later calls.
 */
#include "platform/write_block.h"

#include <cstring>

bool add_through_block(char* block, std::size_t size, std::size_t* used, const char* bytes,
                       std::size_t length, bool (*hand_on)(void* context), void* context) {
    while (length > 0) {
        std::size_t room = size - *used;
        std::size_t taken = length < room ? length : room;
        std::memcpy(block + *used, bytes, taken);
        *used += taken;
        bytes += taken;
        length -= taken;
        // Unless hand_on lowers *used, room stays 0 and this repeats forever.
        if (*used == size && !hand_on(context)) {
            return false;
        }
    }
    return true;
}
