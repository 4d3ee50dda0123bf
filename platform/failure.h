// Why opening, writing or closing a stream failed, as the stream reports it
// to the run's endings, which word the failure on the console.
#ifndef BANDIX_PLATFORM_FAILURE_H
#define BANDIX_PLATFORM_FAILURE_H

struct StreamFailure {
    // The words that follow the file's name in the cause line: the system's
    // text for its error, or the program's own ("is the input file").
    const char* reason = "";
    // The cause is on standard error already: a print server's own words,
    // which its queue has told with the server's name.
    bool told = false;
    // The input was opened, but its text could not be read to its end (the
    // copy of a pipe's text failed): an input error, not a refusal.
    bool while_reading = false;
    // The place the cause is about when it is not the file named (the
    // temporary folder that the copy of a pipe's text could not be made or
    // written in), or nullptr.
    const char* place = nullptr;
};

#endif
