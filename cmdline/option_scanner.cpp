/*
 * Hands out option letters one call at a time, keeping its place in globals. While group_pos is
 * set, it points into vector[next_arg], and next_arg moves on only when that argument is used up;
 * when it is null, the next call starts on a fresh argument.
 */
#include "cmdline/option_scanner.h"

#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/process.h"

int16_t next_arg = 1;
bool report_errors = true;
const char* group_pos = nullptr;
char switch_char = 0;
const char* option_arg = nullptr;
unsigned char error_letter = 0;

namespace {

int16_t finish_with_end() {
    group_pos = nullptr;
    option_arg = nullptr;
    return END_OF_OPTIONS;
}

int16_t finish_with_error(unsigned char letter) {
    option_arg = nullptr;
    error_letter = letter;
    errno = EINVAL;
    if (report_errors) {
        error_write("get command line option: Invalid argument\n");
    }
    return OPTION_ERROR;
}

// The first occurrence of letter in option_letters, or nullptr. Unlike
// strchr, never matches the terminating NUL.
const char* find_letter(const char* option_letters, unsigned char letter) {
    for (const char* at = option_letters; *at != '\0'; ++at) {
        if (static_cast<unsigned char>(*at) == letter) {
            return at;
        }
    }
    return nullptr;
}

}  // namespace

int16_t scan_option(int16_t count, char* const* vector, const char* option_letters) {
    if (switch_char == 0) {
        switch_char = get_switch_char();
    }
    if (next_arg >= count) {
        return finish_with_end();
    }
    if (group_pos == nullptr) {
        group_pos = vector[next_arg];
        if (group_pos == nullptr || *group_pos != switch_char) {
            // next_arg stays on this argument, so the caller finds it there as the first one that
            // is not an option.
            return finish_with_end();
        }
        ++group_pos;
        // On Linux "/" is also the path separator: an argument that holds
        // it again after its second character, as /tmp/report.txt and
        // //tmp/report.txt do, is a path, never a group or the end marker.
        if (*group_pos != '\0' &&
            find_letter(group_pos + 1, static_cast<unsigned char>(switch_char)) != nullptr) {
            return finish_with_end();
        }
        if (*group_pos == switch_char) {
            ++next_arg;
            return finish_with_end();
        }
    }
    unsigned char letter = static_cast<unsigned char>(*group_pos++);
    if (letter == '\0') {
        ++next_arg;
        return finish_with_end();
    }
    // A ':' in option_letters only marks the letter before it, so it must not match as an option
    // itself.
    const char* described = letter == ':' ? nullptr : find_letter(option_letters, letter);
    if (described == nullptr) {
        return finish_with_error(letter);
    }
    if (described[1] == ':') {
        // Steps past the option's own argument first. "/w132" then yields the rest of the group,
        // "132", while "/w 132" takes the following entry and steps over that too.
        ++next_arg;
        if (*group_pos != '\0') {
            option_arg = group_pos;
        } else if (next_arg < count) {
            option_arg = vector[next_arg];
            ++next_arg;
        } else {
            return finish_with_error(letter);
        }
        group_pos = nullptr;
        return letter;
    }
    // In "/ab" the call that returns 'a' leaves next_arg alone, and the one that returns 'b'
    // advances it.
    if (*group_pos == '\0') {
        ++next_arg;
        group_pos = nullptr;
    }
    option_arg = nullptr;
    return letter;
}
