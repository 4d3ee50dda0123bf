// A job looked at from the side while its document is sent: a cancel from
// another client (cancel, lprm, the web page, another bandix's /T) is
// noticed within about a second, not only when the server answers the whole
// document. Part of the queue's code (cups_queue.h).
#ifndef BANDIX_PLATFORM_CUPS_JOB_WATCH_H
#define BANDIX_PLATFORM_CUPS_JOB_WATCH_H

#include "platform/cups_queue.h"

namespace cups_queue {

// How often the job is looked at, and how long a look may take.
constexpr long long LOOK_AT_JOB_MS = 500;

// True when job id on queue has been cancelled or aborted, as a look on a
// connection of its own finds it. A look that gets no answer in time finds
// nothing: the document's own answer then tells.
bool job_cancelled_elsewhere(const Queue* queue, int id);

}  // namespace cups_queue

#endif
