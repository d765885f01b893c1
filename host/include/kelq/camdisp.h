/* KELQ_camdisp: the host's CAM display services. */
#ifndef KELQ_CAMDISP_H
#define KELQ_CAMDISP_H

#ifdef __cplusplus
extern "C" {
#endif

/* The operation-level abort check, asked by long operations between their
 * steps: non-zero (3 as a rule) when the user asked to stop. It answers
 * the display's own stop request, else the core's abort hook RkEscCheck
 * (when set), else 3 when RgEscapeFlag is set, else 0. */
int CmEscCheck(void);

#ifdef __cplusplus
}
#endif

#endif
