// The tool-projection library's own error catalogue.
#include "kelq/tlprj.h"
#include "kelq/Core.h"

extern "C" int RkTlprjErrID(void) {
    int id = -1;
    return RkErrLoadFile("Tlprj.ALERT", &id) == 0 ? id : -1;
}
