/*
 * Counts the steps of a running operation for a line on stderr and lets Ctrl-C stop it. The signal
 * handler only sets a flag; the two polls given to the library answer with kStopAnswer once it is
 * set, and the one asked between steps also counts. Counting works only between progressBegin and
 * progressEnd.
 */
#include "progress.h"

#include "kelq/Core.h"
#include "kelq/testing/camdisp.h"

#include <chrono>
#include <csignal>
#include <cstdio>

namespace mill5run {

namespace {

// Nothing here clears the flag, so a stop also holds for the stages that follow.
volatile std::sig_atomic_t g_stop = 0;

struct Stage {
    const char *what = nullptr;
    long long expected = 0;
    long long done = 0;
    bool show = false;
    bool shown = false;
    std::chrono::steady_clock::time_point start, last;
} g_stage;

constexpr int kStopAnswer = 3;

void onInterrupt(int) { g_stop = 1; }

void draw() {
    std::fprintf(stderr, "\rmill5run: %s %lld of about %lld ", g_stage.what, g_stage.done, g_stage.expected);
    std::fflush(stderr);
    g_stage.shown = true;
}

void count() {
    if (!g_stage.what) return;
    ++g_stage.done;
    if (g_stage.show) {
        const auto now = std::chrono::steady_clock::now();
        // A stage shorter than a second draws nothing; later the line is redrawn at most five
        // times a second.
        if (now - g_stage.start > std::chrono::seconds(1) && now - g_stage.last > std::chrono::milliseconds(200)) {
            g_stage.last = now;
            draw();
        }
    }
}

// Asked between the steps of an operation.
int stepPoll() {
    if (g_stop) return kStopAnswer;
    count();
    return 0;
}

// Asked inside the steps.
int innerPoll() { return g_stop ? kStopAnswer : 0; }

} // namespace

void installPollHooks() {
    CmDispSetCheckHook(stepPoll);
    RkEscCheck = innerPoll;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    // A second Ctrl-C ends the program at once.
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

void progressBegin(const char *what, long long expected, bool show) {
    g_stage = Stage{};
    g_stage.what = what;
    g_stage.expected = expected;
    g_stage.show = show;
    g_stage.start = g_stage.last = std::chrono::steady_clock::now();
}

void progressStep() { count(); }

long long progressEnd() {
    // Only a line already on screen is brought to its final count and ended.
    if (g_stage.shown) {
        draw();
        std::fprintf(stderr, "\n");
    }
    const long long done = g_stage.done;
    g_stage = Stage{};
    return done;
}

bool stopRequested() { return g_stop != 0; }

} // namespace mill5run
