// Progress and stop through the host's abort poll: the library asks the
// poll between its steps (the plane cut once a plane), so counting the
// polls counts the steps done, and answering it stops the operation
// cleanly. Ctrl-C sets the answer.
#ifndef MILL5RUN_PROGRESS_H
#define MILL5RUN_PROGRESS_H

namespace mill5run {

// Installs the poll hooks and the Ctrl-C handler.
void installPollHooks();

// Counts the steps of one stage from now; after a second a line "what N of
// about expected" is kept up to date on stderr (when `show`).
void progressBegin(const char *what, long long expected, bool show);
// One step of a stage that is not polled by the library (the check).
void progressStep();
// Ends the stage's line; returns the steps counted.
long long progressEnd();

// True once Ctrl-C was pressed.
bool stopRequested();

} // namespace mill5run

#endif
