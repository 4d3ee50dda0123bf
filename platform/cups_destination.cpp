// Where the queue is: the setting's queue and server, the user's default
// destination as lp finds it, and the options saved for it with lpoptions.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cups_queue.h"

namespace cups_queue {

namespace {

constexpr const char* SETTING_PREFIX = "cups:";
constexpr std::size_t OPTIONS_BLOCK_SIZE = std::size_t{16} * 1024;

const char* refuse_password(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/,
                            const char* /*resource*/, void* /*data*/) {
    return nullptr;
}

void user_options_path(char* path, std::size_t size) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        path[0] = '\0';
        return;
    }
    std::snprintf(path, size, "%s/.cups/lpoptions", home);
}

void system_options_path(char* path, std::size_t size) {
    const char* server_root = std::getenv("CUPS_SERVERROOT");
    std::snprintf(path, size, "%s/lpoptions", server_root != nullptr ? server_root : "/etc/cups");
}

// Calls take(line's destination, its length, the options after it) when
// line (one line of an lpoptions file, ended by a NUL) is a "Dest" or
// "Default" line; is_default tells which.
template <typename Take>
void take_destination_line(const char* line, Take take) {
    const char* rest = line + std::strspn(line, " \t");
    std::size_t word = std::strcspn(rest, " \t\r");
    bool is_default = word == 7 && strncasecmp(rest, "Default", 7) == 0;
    if (is_default || (word == 4 && strncasecmp(rest, "Dest", 4) == 0)) {
        const char* name = rest + word + std::strspn(rest + word, " \t");
        std::size_t name_length = std::strcspn(name, " \t\r");
        if (name_length > 0) {
            take(is_default, name, name_length, name + name_length);
        }
    }
}

// Calls take_destination_line for each line of the lpoptions file at path
// (as "lpoptions -d" and "-o" write it), read whole in blocks; of a line
// longer than a block only its first block counts. False when the file
// cannot be read.
template <typename Take>
bool for_each_destination_line(const char* path, Take take) {
    int fd = path[0] != '\0' ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        return false;
    }
    char text[OPTIONS_BLOCK_SIZE];
    std::size_t used = 0;
    bool skipping = false;  // the rest of a line longer than text
    for (;;) {
        ssize_t got = read(fd, text + used, sizeof text - 1 - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        bool at_end = got <= 0;
        used += got > 0 ? static_cast<std::size_t>(got) : 0;
        std::size_t start = 0;
        for (const void* newline = std::memchr(text, '\n', used); newline != nullptr;
             newline = std::memchr(text + start, '\n', used - start)) {
            std::size_t end = static_cast<std::size_t>(static_cast<const char*>(newline) - text);
            text[end] = '\0';
            if (!skipping) {
                take_destination_line(text + start, take);
            }
            skipping = false;
            start = end + 1;
        }
        std::memmove(text, text + start, used - start);
        used -= start;
        if (at_end || used == sizeof text - 1) {
            text[used] = '\0';
            if (!skipping && used > 0) {
                take_destination_line(text, take);
            }
            skipping = !at_end;
            used = 0;
        }
        if (at_end) {
            break;
        }
    }
    close(fd);
    return true;
}

// The destination of the file's "Default" line, as "lpoptions -d" writes it;
// false when it has none.
bool default_in_options_file(const char* path, Queue* queue) {
    bool found = false;
    for_each_destination_line(path, [queue, &found](bool is_default, const char* name,
                                                    std::size_t length, const char* /*options*/) {
        if (is_default && !found) {
            found = set_queue_name(queue, name, length);
        }
    });
    return found;
}

enum class Named { none, queue, nothing };

// The destination the environment's variable names, as lp takes it: set
// at all, it must name one (empty, "/x" or over-long names none), except
// that PRINTER=lp counts as not set.
Named default_in_environment(const char* variable, bool lp_is_no_name, Queue* queue) {
    const char* name = std::getenv(variable);
    if (name == nullptr || (lp_is_no_name && std::strcmp(name, "lp") == 0)) {
        return Named::none;
    }
    if (set_queue_name(queue, name, std::strlen(name))) {
        return Named::queue;
    }
    write_cause("The %s environment variable names default destination that does not exist.",
                variable);
    return Named::nothing;
}

// Adds the options that the file's lines give for the queue (its own, then
// its instance's) to options.
int add_saved_options(const char* path, const Queue* queue, int count, cups_option_t** options) {
    for (int instance_lines = 0; instance_lines <= (queue->instance[0] != '\0' ? 1 : 0);
         ++instance_lines) {
        for_each_destination_line(path, [&](bool /*is_default*/, const char* name,
                                            std::size_t length, const char* line_options) {
            Queue named{};
            if (set_queue_name(&named, name, length) && strcasecmp(named.name, queue->name) == 0 &&
                (instance_lines == 0 ? named.instance[0] == '\0'
                                     : strcasecmp(named.instance, queue->instance) == 0)) {
                count = cupsParseOptions(line_options, count, options);
            }
        });
    }
    return count;
}

}  // namespace

bool copy_text(char* to, std::size_t size, const char* from, std::size_t length) {
    if (length >= size) {
        return false;
    }
    std::memcpy(to, from, length);
    to[length] = '\0';
    return true;
}

// Sets the queue's name, and its instance after a "/".
bool set_queue_name(Queue* queue, const char* name, std::size_t length) {
    std::size_t name_length = std::strcspn(name, "/");
    if (name_length > length) {
        name_length = length;
    }
    const char* instance = name + name_length;
    std::size_t instance_length = length - name_length;
    if (instance_length > 0) {
        ++instance;
        --instance_length;
    }
    if (name_length == 0 || !copy_text(queue->name, NAME_SIZE, name, name_length) ||
        !copy_text(queue->instance, NAME_SIZE, instance, instance_length)) {
        return false;
    }
    httpAssembleURIf(HTTP_URI_CODING_ALL, queue->uri, sizeof queue->uri, "ipp", nullptr,
                     "localhost", 0, "/printers/%s", queue->name);
    std::snprintf(queue->resource, sizeof queue->resource, "/printers/%s", queue->name);
    return true;
}

// Takes the queue and the server from a setting "cups:", "cups:QUEUE",
// "cups:@SERVER" or "cups:QUEUE@SERVER". Without a server the user's default
// one is taken, as lp takes it. The queue's name stays empty when the
// setting names none.
bool read_setting(const char* printer, Queue* queue) {
    std::size_t prefix_length = std::strlen(SETTING_PREFIX);
    if (std::strncmp(printer, SETTING_PREFIX, prefix_length) != 0) {
        return false;
    }
    const char* name = printer + prefix_length;
    const char* at = std::strchr(name, '@');
    std::size_t name_length =
        at == nullptr ? std::strlen(name) : static_cast<std::size_t>(at - name);
    queue->name[0] = '\0';
    queue->instance[0] = '\0';
    if (name_length > 0 && !set_queue_name(queue, name, name_length)) {
        write_cause("The setting %s names no queue of 1 to 255 bytes, or an instance over 255.",
                    printer);
        return false;
    }
    const char* shown = nullptr;
    if (at != nullptr && at[1] != '\0') {
        cupsSetServer(at + 1);  // parses host, host:port or a socket's path
        shown = at + 1;
    } else {
        shown = std::getenv("CUPS_SERVER");
    }
    const char* host = cupsServer();
    queue->port = ippPort();
    if (!copy_text(queue->host, NAME_SIZE, host, std::strlen(host))) {
        write_cause("The print server's name %s is longer than 255 bytes.", host);
        return false;
    }
    if (shown != nullptr && shown[0] != '\0') {
        copy_text(queue->shown_server, NAME_SIZE, shown, strnlen(shown, NAME_SIZE - 1));
    } else if (host[0] == '/' || queue->port == IPP_PORT) {
        copy_text(queue->shown_server, NAME_SIZE, host, std::strlen(host));
    } else {
        std::snprintf(queue->shown_server, NAME_SIZE, "%s:%d", host, queue->port);
    }
    cupsSetPasswordCB2(refuse_password, nullptr);
    return true;
}

// The options saved with lpoptions for the queue, the user's over the
// system's, as lp sends them.
int saved_options(const Queue* queue, cups_option_t** options) {
    char path[1024];
    system_options_path(path, sizeof path);
    int count = add_saved_options(path, queue, 0, options);
    user_options_path(path, sizeof path);
    return add_saved_options(path, queue, count, options);
}

// The user's default destination, as lp without -d picks it: LPDEST, then
// PRINTER unless it is "lp", then the user's lpoptions, then the system's,
// then the server's default.
bool find_default_queue(http_t* http, Queue* queue) {
    Named named = default_in_environment("LPDEST", false, queue);
    if (named == Named::none) {
        named = default_in_environment("PRINTER", true, queue);
    }
    if (named != Named::none) {
        return named == Named::queue;
    }
    char path[1024];
    user_options_path(path, sizeof path);
    if (default_in_options_file(path, queue)) {
        return true;
    }
    system_options_path(path, sizeof path);
    if (default_in_options_file(path, queue)) {
        return true;
    }
    ipp_t* response =
        ask_any(http, new_request(IPP_OP_CUPS_GET_DEFAULT, queue), queue, monotonic_ms() + WAIT_MS);
    if (response == nullptr) {
        return false;
    }
    const char* name =
        ippGetString(ippFindAttribute(response, "printer-name", IPP_TAG_NAME), 0, nullptr);
    ipp_status_t status = ippGetStatusCode(response);
    bool found = is_success(status) && name != nullptr &&
                 set_queue_name(queue, name, strnlen(name, NAME_SIZE));
    if (!found && (is_success(status) || status == IPP_STATUS_ERROR_NOT_FOUND)) {
        write_cause("No default print queue is set.");
    } else if (!found) {
        explain_failure(queue, response);
    }
    ippDelete(response);
    return found;
}

}  // namespace cups_queue
