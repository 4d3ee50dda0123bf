// libcups, loaded when a queue is first used rather than at start: a run
// that prints to a file or a device never pays for loading it and the dozens
// of libraries it needs, and runs on a machine that has no libcups at all.
//
// The program is built against libcups's headers but not linked with it.
// Each libcups function the queue's code calls is defined here under its own
// name and signature and hands the call on to the library's function, which
// dlsym finds in the library loaded with dlopen. (A test program that links
// libcups itself gets these definitions too, ahead of the library's; dlsym on
// the library's own handle still finds the library's functions.)
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <cups/cups.h>
#include <dlfcn.h>

#include "platform/console.h"
#include "platform/cups_queue.h"

namespace {

// The name carries the library's major version, so an incompatible later major version is not
// picked up by accident; it also stands in for the cause when dlerror has none.
constexpr const char* LIBRARY_NAME = "libcups.so.2";

// The library's functions, each named as the function that hands calls on to it.
struct Library {
    // The types come from the libcups headers, so the pointers follow the declarations the program
    // is built with. The leading :: is needed: the member has the function's own name and would
    // otherwise hide it.
    decltype(&::cupsDoRequest) cupsDoRequest;
    decltype(&::cupsEncodeOptions2) cupsEncodeOptions2;
    decltype(&::cupsEncryption) cupsEncryption;
    decltype(&::cupsFreeOptions) cupsFreeOptions;
    decltype(&::cupsGetResponse) cupsGetResponse;
    decltype(&::cupsLastError) cupsLastError;
    decltype(&::cupsLastErrorString) cupsLastErrorString;
    decltype(&::cupsParseOptions) cupsParseOptions;
    decltype(&::cupsRemoveOption) cupsRemoveOption;
    decltype(&::cupsServer) cupsServer;
    decltype(&::cupsSetPasswordCB2) cupsSetPasswordCB2;
    decltype(&::cupsSetServer) cupsSetServer;
    decltype(&::cupsUser) cupsUser;
    decltype(&::cupsWriteRequestData) cupsWriteRequestData;
    decltype(&::httpAssembleURI) httpAssembleURI;
    decltype(&::httpClose) httpClose;
    decltype(&::httpConnect2) httpConnect2;
    decltype(&::httpError) httpError;
    decltype(&::httpFlushWrite) httpFlushWrite;
    decltype(&::httpGetFd) httpGetFd;
    decltype(&::httpSetTimeout) httpSetTimeout;
    decltype(&::ippAddInteger) ippAddInteger;
    decltype(&::ippAddString) ippAddString;
    decltype(&::ippDelete) ippDelete;
    decltype(&::ippErrorString) ippErrorString;
    decltype(&::ippFindAttribute) ippFindAttribute;
    decltype(&::ippGetInteger) ippGetInteger;
    decltype(&::ippGetStatusCode) ippGetStatusCode;
    decltype(&::ippGetString) ippGetString;
    decltype(&::ippNewRequest) ippNewRequest;
    decltype(&::ippPort) ippPort;
    decltype(&::cupsAddOption) cupsAddOption;
    decltype(&::cupsGetOption) cupsGetOption;
    decltype(&::ippAddStrings) ippAddStrings;
    decltype(&::ippContainsString) ippContainsString;
    decltype(&::ippGetCollection) ippGetCollection;
    decltype(&::pwgMediaForLegacy) pwgMediaForLegacy;
    decltype(&::pwgMediaForPPD) pwgMediaForPPD;
    decltype(&::pwgMediaForPWG) pwgMediaForPWG;
    decltype(&::cupsSendRequest) cupsSendRequest;
    decltype(&::httpGetStatus) httpGetStatus;
    decltype(&::httpStatus) httpStatus;
    decltype(&::ippAddBoolean) ippAddBoolean;
    decltype(&::ippFirstAttribute) ippFirstAttribute;
    decltype(&::ippGetGroupTag) ippGetGroupTag;
    decltype(&::ippGetName) ippGetName;
    decltype(&::ippLength) ippLength;
    decltype(&::ippNextAttribute) ippNextAttribute;
    decltype(&::ippWriteIO) ippWriteIO;
};

// Holds null pointers until load_library has filled it, so calls go through loaded() and not
// straight to this object.
Library library;
// Set once, after library has been filled whole, and not cleared again; load_library is its only
// writer.
bool library_loaded = false;

// Sets *function to the library's function called name; false when it has none.
template <typename Function>
bool take(void* handle, const char* name, Function* function) {
    // The search starts at this handle. A search of the whole program could find the function of
    // the same name defined below, which would then call itself without end.
    void* found = dlsym(handle, name);
    // A function's address as dlsym gives it: the cast is how POSIX has it done.
    *function =
        reinterpret_cast<Function>(found);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    return found != nullptr;
}

// Loads the library and takes every function from it; false, dlerror() then
// saying why, when either fails. A library that lacks a function is left
// unused, never called halfway.
bool load_library() {
    // Later calls end here, so each handed-on call costs one test of the flag and dlopen is not
    // run again after a success.
    if (library_loaded) {
        return true;
    }
    // RTLD_NOW resolves what the library needs at once, so a broken installation fails here, where
    // it can be reported, and not in the middle of a job. RTLD_LOCAL keeps its symbols from
    // serving libraries loaded later.
    void* handle = dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return false;
    }
    // Filled on the side, so that a failure halfway leaves library as it was and the next call
    // starts afresh.
    Library found{};
    // The && chain stops at the first function that is missing, which keeps dlerror() about that
    // one. The cast in take fits whatever address it gets to the field's type, so the compiler
    // does not notice a name paired with the wrong field. A new function needs three things: its
    // field, its line here and its definition below.
    bool complete = take(handle, "cupsDoRequest", &found.cupsDoRequest) &&
                    take(handle, "cupsEncodeOptions2", &found.cupsEncodeOptions2) &&
                    take(handle, "cupsEncryption", &found.cupsEncryption) &&
                    take(handle, "cupsFreeOptions", &found.cupsFreeOptions) &&
                    take(handle, "cupsGetResponse", &found.cupsGetResponse) &&
                    take(handle, "cupsLastError", &found.cupsLastError) &&
                    take(handle, "cupsLastErrorString", &found.cupsLastErrorString) &&
                    take(handle, "cupsParseOptions", &found.cupsParseOptions) &&
                    take(handle, "cupsRemoveOption", &found.cupsRemoveOption) &&
                    take(handle, "cupsServer", &found.cupsServer) &&
                    take(handle, "cupsSetPasswordCB2", &found.cupsSetPasswordCB2) &&
                    take(handle, "cupsSetServer", &found.cupsSetServer) &&
                    take(handle, "cupsUser", &found.cupsUser) &&
                    take(handle, "cupsWriteRequestData", &found.cupsWriteRequestData) &&
                    take(handle, "httpAssembleURI", &found.httpAssembleURI) &&
                    take(handle, "httpClose", &found.httpClose) &&
                    take(handle, "httpConnect2", &found.httpConnect2) &&
                    take(handle, "httpError", &found.httpError) &&
                    take(handle, "httpFlushWrite", &found.httpFlushWrite) &&
                    take(handle, "httpGetFd", &found.httpGetFd) &&
                    take(handle, "httpSetTimeout", &found.httpSetTimeout) &&
                    take(handle, "ippAddInteger", &found.ippAddInteger) &&
                    take(handle, "ippAddString", &found.ippAddString) &&
                    take(handle, "ippDelete", &found.ippDelete) &&
                    take(handle, "ippErrorString", &found.ippErrorString) &&
                    take(handle, "ippFindAttribute", &found.ippFindAttribute) &&
                    take(handle, "ippGetInteger", &found.ippGetInteger) &&
                    take(handle, "ippGetStatusCode", &found.ippGetStatusCode) &&
                    take(handle, "ippGetString", &found.ippGetString) &&
                    take(handle, "ippNewRequest", &found.ippNewRequest) &&
                    take(handle, "ippPort", &found.ippPort) &&
                    take(handle, "cupsAddOption", &found.cupsAddOption) &&
                    take(handle, "cupsGetOption", &found.cupsGetOption) &&
                    take(handle, "ippAddStrings", &found.ippAddStrings) &&
                    take(handle, "ippContainsString", &found.ippContainsString) &&
                    take(handle, "ippGetCollection", &found.ippGetCollection) &&
                    take(handle, "pwgMediaForLegacy", &found.pwgMediaForLegacy) &&
                    take(handle, "pwgMediaForPPD", &found.pwgMediaForPPD) &&
                    take(handle, "pwgMediaForPWG", &found.pwgMediaForPWG) &&
                    take(handle, "cupsSendRequest", &found.cupsSendRequest) &&
                    take(handle, "httpGetStatus", &found.httpGetStatus) &&
                    take(handle, "httpStatus", &found.httpStatus) &&
                    take(handle, "ippAddBoolean", &found.ippAddBoolean) &&
                    take(handle, "ippFirstAttribute", &found.ippFirstAttribute) &&
                    take(handle, "ippGetGroupTag", &found.ippGetGroupTag) &&
                    take(handle, "ippGetName", &found.ippGetName) &&
                    take(handle, "ippLength", &found.ippLength) &&
                    take(handle, "ippNextAttribute", &found.ippNextAttribute) &&
                    take(handle, "ippWriteIO", &found.ippWriteIO);
    if (!complete) {
        return false;  // the handle stays open: dlerror() names the missing function
    }
    // The pointers are stored before the flag is set, since the flag is what lets callers use
    // them.
    library = found;
    library_loaded = true;
    return true;
}

// The library, for a call of the queue's code. Every way into the queue
// (open_printer, reset_printer_with) is taken only after
// queue_support_ready, so the library is there; a test program that links
// libcups itself finds it loaded already at the first call.
const Library& loaded() {
    // This also loads the library when nobody has yet, so the first call may be slow and the later
    // ones are not.
    if (!load_library()) {
        // Going on would mean a call through a null pointer; abort stops at the place where the
        // order of calls was broken.
        std::abort();  // a queue used without queue_support_ready first
    }
    return library;
}

}  // namespace

// May be called again: after a success it returns at once, after a failure it tries the load anew
// and reports the cause again.
bool queue_support_ready(const char* printer) {
    if (load_library()) {
        return true;
    }
    // dlerror() clears its message when read, so it is called once and the result kept; a second
    // call in the condition below would give null. No other dl call may come between the failed
    // load and this line.
    const char* why = dlerror();
    write_cause("%s: cannot load the CUPS library: %s", printer,
                why != nullptr ? why : LIBRARY_NAME);
    return false;
}

extern "C" {

// The member reached through loaded() is the library's function; the bare name here would be this
// definition calling itself. The library frees the request, while the answer is the caller's to
// free with ippDelete.
ipp_t* cupsDoRequest(http_t* http, ipp_t* request, const char* resource) {
    return loaded().cupsDoRequest(http, request, resource);
}

// Only the options that belong to group_tag are encoded, so a request with attributes in several
// groups takes one call for each group.
void cupsEncodeOptions2(ipp_t* ipp, int num_options, cups_option_t* options, ipp_tag_t group_tag) {
    loaded().cupsEncodeOptions2(ipp, num_options, options, group_tag);
}

http_encryption_t cupsEncryption() {
    return loaded().cupsEncryption();
}

// The array and its strings were allocated by the library and go back to it here, not to free or
// delete.
void cupsFreeOptions(int num_options, cups_option_t* options) {
    loaded().cupsFreeOptions(num_options, options);
}

ipp_t* cupsGetResponse(http_t* http, const char* resource) {
    return loaded().cupsGetResponse(http, resource);
}

ipp_status_t cupsLastError() {
    return loaded().cupsLastError();
}

// The text is the library's own and a later request may replace it, so it has to be used or copied
// before then.
const char* cupsLastErrorString() {
    return loaded().cupsLastErrorString();
}

// Returns the new count and may move the array, hence the pointer to a pointer: the caller keeps
// both. Starting from 0 and a null array, "copies=2 sides=one-sided" gives 2.
int cupsParseOptions(const char* arg, int num_options, cups_option_t** options) {
    return loaded().cupsParseOptions(arg, num_options, options);
}

// Returns the count that is left: removing one name from a list of 2 gives 1, and a name that is
// not there leaves 2.
int cupsRemoveOption(const char* name, int num_options, cups_option_t** options) {
    return loaded().cupsRemoveOption(name, num_options, options);
}

const char* cupsServer() {
    return loaded().cupsServer();
}

// The library keeps cb and user_data for later requests of the calling thread, so what user_data
// points to must live as long as the callback is set.
void cupsSetPasswordCB2(cups_password_cb2_t cb, void* user_data) {
    loaded().cupsSetPasswordCB2(cb, user_data);
}

void cupsSetServer(const char* server) {
    loaded().cupsSetServer(server);
}

const char* cupsUser() {
    return loaded().cupsUser();
}

http_status_t cupsWriteRequestData(http_t* http, const char* buffer, size_t length) {
    return loaded().cupsWriteRequestData(http, buffer, length);
}

// The library's own variadic function cannot be handed a va_list: the
// resource is formatted here, as libcups formats it, for httpAssembleURI.
// NOLINTNEXTLINE(cert-dcl50-cpp): libcups's declaration is variadic
http_uri_status_t httpAssembleURIf(http_uri_coding_t encoding, char* uri, int urilen,
                                   const char* scheme, const char* username, const char* host,
                                   int port, const char* resourcef, ...) {
    // Checked before the formatting, because vsnprintf may not be given a null format.
    if (uri == nullptr || urilen < 1 || resourcef == nullptr) {
        if (uri != nullptr) {
            *uri = '\0';
        }
        return HTTP_URI_STATUS_BAD_ARGUMENTS;
    }
    char resource[HTTP_MAX_URI];
    std::va_list arguments;
    va_start(arguments, resourcef);
    // The result is the length the whole text needs, without its NUL, even when it was cut:
    // "/printers/%s" with "lp" gives 12.
    int length = std::vsnprintf(resource, sizeof resource, resourcef, arguments);
    // Comes before the length is looked at, so that both ways out have closed the argument list.
    va_end(arguments);
    // A length equal to the size is already too long, as the NUL needs a byte: with a buffer of
    // 1024, 1023 characters fit and 1024 do not. A negative length is a formatting error and must
    // be caught before the cast makes it huge.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof resource) {
        *uri = '\0';
        // A cut resource could name another queue or job, so none is handed on and uri is left
        // empty.
        return HTTP_URI_STATUS_OVERFLOW;
    }
    // The formatted text goes to the function that takes a plain resource, so a percent sign
    // brought in by an argument is not read as a format a second time.
    return loaded().httpAssembleURI(encoding, uri, urilen, scheme, username, host, port, resource);
}

http_uri_status_t httpAssembleURI(http_uri_coding_t encoding, char* uri, int urilen,
                                  const char* scheme, const char* username, const char* host,
                                  int port, const char* resource) {
    return loaded().httpAssembleURI(encoding, uri, urilen, scheme, username, host, port, resource);
}

// Answers already read are objects of their own and outlive the connection:
// job_cancelled_elsewhere closes it first and reads the state afterwards.
void httpClose(http_t* http) {
    loaded().httpClose(http);
}

// blocking and msec are neighbours of the same type, so swapping them would still compile. A null
// result means that no connection was made.
http_t* httpConnect2(const char* host, int port, http_addrlist_t* addrlist, int family,
                     http_encryption_t encryption, int blocking, int msec, int* cancel) {
    return loaded().httpConnect2(host, port, addrlist, family, encryption, blocking, msec, cancel);
}

int httpError(http_t* http) {
    return loaded().httpError(http);
}

int httpFlushWrite(http_t* http) {
    return loaded().httpFlushWrite(http);
}

// The socket still belongs to the connection; httpClose closes it, not the caller.
int httpGetFd(http_t* http) {
    return loaded().httpGetFd(http);
}

// The timeout is in seconds, unlike the milliseconds of httpConnect2. The library calls cb when it
// runs out, and a result of 0 gives up the wait while another value goes on with it.
void httpSetTimeout(http_t* http, double timeout, http_timeout_cb_t cb, void* user_data) {
    loaded().httpSetTimeout(http, timeout, cb, user_data);
}

ipp_attribute_t* ippAddInteger(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name,
                               int value) {
    return loaded().ippAddInteger(ipp, group, value_tag, name, value);
}

ipp_attribute_t* ippAddString(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name,
                              const char* language, const char* value) {
    return loaded().ippAddString(ipp, group, value_tag, name, language, value);
}

// Null is allowed, and cancel_on and read_job_state rely on it when no answer came. Attributes and
// strings taken from the message are gone with it.
void ippDelete(ipp_t* ipp) {
    loaded().ippDelete(ipp);
}

const char* ippErrorString(ipp_status_t error) {
    return loaded().ippErrorString(error);
}

// The attribute found is part of the message and not the caller's to free. Null comes back when
// the name is missing or has a value of another type, and the search also moves the position that
// ippNextAttribute goes on from.
ipp_attribute_t* ippFindAttribute(ipp_t* ipp, const char* name, ipp_tag_t value_tag) {
    return loaded().ippFindAttribute(ipp, name, value_tag);
}

// Gives 0 for a null attribute, which lets callers nest it around ippFindAttribute without a
// check. Job states start at 3 (pending), so 0 can stand for an unknown one.
int ippGetInteger(ipp_attribute_t* attr, int element) {
    return loaded().ippGetInteger(attr, element);
}

ipp_status_t ippGetStatusCode(ipp_t* ipp) {
    return loaded().ippGetStatusCode(ipp);
}

// The string lives inside the attribute, so it must be copied if it is needed after ippDelete.
const char* ippGetString(ipp_attribute_t* attr, int element, const char** language) {
    return loaded().ippGetString(attr, element, language);
}

// The new request already holds its character set and language, which IPP wants first, so other
// attributes are added after them.
ipp_t* ippNewRequest(ipp_op_t op) {
    return loaded().ippNewRequest(op);
}

int ippPort() {
    return loaded().ippPort();
}

}  // extern "C"

// From here on the definitions stand outside the extern "C" block, yet keep C linkage, because the
// libcups headers declared them with it before. An option of the same name is replaced: adding
// copies to a list of 2 that has it returns 2, not 3.
int cupsAddOption(const char* name, const char* value, int num_options, cups_option_t** options) {
    return loaded().cupsAddOption(name, value, num_options, options);
}

const char* cupsGetOption(const char* name, int num_options, cups_option_t* options) {
    return loaded().cupsGetOption(name, num_options, options);
}

ipp_attribute_t* ippAddStrings(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name,
                               int num_values, const char* language, const char* const* values) {
    return loaded().ippAddStrings(ipp, group, value_tag, name, num_values, language, values);
}

int ippContainsString(ipp_attribute_t* attr, const char* value) {
    return loaded().ippContainsString(attr, value);
}

// The collection stays part of its attribute: it is freed with the outer message and must not be
// given to ippDelete itself.
ipp_t* ippGetCollection(ipp_attribute_t* attr, int element) {
    return loaded().ippGetCollection(attr, element);
}

pwg_media_t* pwgMediaForLegacy(const char* legacy) {
    return loaded().pwgMediaForLegacy(legacy);
}

// The result is not the caller's to free. For a custom size it may lie in storage that the next
// lookup overwrites, so what is needed is copied first.
pwg_media_t* pwgMediaForPPD(const char* ppd) {
    return loaded().pwgMediaForPPD(ppd);
}

pwg_media_t* pwgMediaForPWG(const char* pwg) {
    return loaded().pwgMediaForPWG(pwg);
}

// Unlike cupsDoRequest this leaves the request for the caller to free. length counts the encoded
// request and the data after it: a request of 200 bytes by ippLength and a document of 1000 make
// 1200.
http_status_t cupsSendRequest(http_t* http, ipp_t* request, const char* resource, size_t length) {
    return loaded().cupsSendRequest(http, request, resource, length);
}

http_status_t httpGetStatus(http_t* http) {
    return loaded().httpGetStatus(http);
}

const char* httpStatus(http_status_t status) {
    return loaded().httpStatus(status);
}

ipp_attribute_t* ippAddBoolean(ipp_t* ipp, ipp_tag_t group, const char* name, char value) {
    return loaded().ippAddBoolean(ipp, group, name, value);
}

// Starts a walk that ippNextAttribute continues. The position is kept in the message itself, so
// two walks over one message, or a search during a walk, disturb each other.
ipp_attribute_t* ippFirstAttribute(ipp_t* ipp) {
    return loaded().ippFirstAttribute(ipp);
}

ipp_tag_t ippGetGroupTag(ipp_attribute_t* attr) {
    return loaded().ippGetGroupTag(attr);
}

// Null for the separators that stand between groups, so a walk has to check the name before
// comparing it.
const char* ippGetName(ipp_attribute_t* attr) {
    return loaded().ippGetName(attr);
}

size_t ippLength(ipp_t* ipp) {
    return loaded().ippLength(ipp);
}

ipp_attribute_t* ippNextAttribute(ipp_t* ipp) {
    return loaded().ippNextAttribute(ipp);
}

// dst is handed to cb untyped, so the two must agree on what it points to. parent is null for a
// message that is not inside another, and IPP_STATE_ERROR reports a failed write.
ipp_state_t ippWriteIO(void* dst, ipp_iocb_t cb, int blocking, ipp_t* parent, ipp_t* ipp) {
    return loaded().ippWriteIO(dst, cb, blocking, parent, ipp);
}
