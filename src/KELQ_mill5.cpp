// Module start-up, exit and catalogue ids.
#include "mill5/mill5.h"

#include "kelq/Core.h"

namespace {
// The only module state: the catalogue ids, -1 until loaded.
int g_errId = -1;
int g_msgId = -1;
} // namespace

extern "C" MILL5_API int RkMill5Init(int arg, void *data) {
    if (RkErrLoadFile("Mill5.ALERT", &g_errId) != 0) return 1;
    if (RkMsgLoadFile("Mill5.MSG", &g_msgId) != 0) return 1;
    return RkMill5Global(arg, data) != 0 ? 1 : 0;
}

extern "C" MILL5_API int RkMill5Global(int, void *) { return 0; }

extern "C" MILL5_API int RkMill5Exit(void) { return 0; }

extern "C" MILL5_API int RkMill5ErrID(void) { return g_errId; }

extern "C" MILL5_API int RkMill5MsgID(void) { return g_msgId; }
