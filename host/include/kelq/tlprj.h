/* KELQ_tlprj: the host's tool-projection library. */
#ifndef KELQ_TLPRJ_H
#define KELQ_TLPRJ_H

#include "mill5/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Id of the library's error catalogue ("Tlprj.ALERT"), -1 when it cannot
 * be loaded. */
int RkTlprjErrID(void);

#ifdef __cplusplus
}
#endif

#endif
