// The host's target object: one for the process, under the document root.
#include "kelq/Db.h"

namespace {
OmTargObj g_target{0};
}

extern "C" {
OmTargObj *RgTargObj = &g_target;
}
