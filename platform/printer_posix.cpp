#include <sys/stat.h>

#include "platform/printer.h"

bool printer_device_exists(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0;
}
