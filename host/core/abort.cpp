// User-abort hook and flag, with a scripted hook for tests and the driver.
#include "kelq/Core.h"
#include "kelq/testing/Core.h"

namespace {
long long g_polls = 0;
long long g_abortAt = 0;
int g_answer = 3;

int scriptedHook() {
    ++g_polls;
    return g_polls >= g_abortAt ? g_answer : 0;
}
} // namespace

extern "C" {

RkEscCheckFn RkEscCheck = nullptr;
int RgEscapeFlag = 0;

void KelqAbortAtPoll(long long n, int answer) {
    g_polls = 0;
    if (n <= 0) {
        RkEscCheck = nullptr;
        return;
    }
    g_abortAt = n;
    g_answer = answer;
    RkEscCheck = scriptedHook;
}

long long KelqAbortPolls(void) { return g_polls; }

} // extern "C"
