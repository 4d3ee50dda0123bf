// A write that goes on until every byte is taken.
#ifndef BANDIX_PLATFORM_WRITE_ALL_H
#define BANDIX_PLATFORM_WRITE_ALL_H

#include <cstddef>

// Writes count bytes to the file descriptor, resuming after short writes and
// interruptions. False when the descriptor refuses a byte.
bool write_all(int fd, const void* bytes, std::size_t count);

#endif
