// The display's abort check: a stop request of its own (scripted by tests
// and drivers), then the core's abort hook and flag.
#include "kelq/camdisp.h"

#include "kelq/Core.h"
#include "kelq/testing/camdisp.h"

namespace {

long long g_checks = 0;
long long g_stopAt = 0;  // 0: no stop request of the display's own
int g_answer = 0;
CmDispCheckFn g_hook = nullptr;

} // namespace

extern "C" int CmEscCheck(void) {
    ++g_checks;
    if (g_hook)
        if (int a = g_hook()) return a;
    if (g_stopAt > 0 && g_checks >= g_stopAt) return g_answer;
    if (RkEscCheck)
        if (int a = RkEscCheck()) return a;
    return RgEscapeFlag ? 3 : 0;
}

extern "C" void CmDispAbortAtCheck(long long n, int answer) {
    g_checks = 0;
    g_stopAt = n > 0 ? n : 0;
    g_answer = answer;
}

extern "C" long long CmDispChecks(void) { return g_checks; }

extern "C" void CmDispSetCheckHook(CmDispCheckFn fn) { g_hook = fn; }
