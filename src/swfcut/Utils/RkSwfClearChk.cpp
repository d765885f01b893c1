// A drive contact made with the bottom of the tool's corner, not its flank.
#include "swfcut/Utils/SwfPrj.h"
#include "utils/M5Vec.h"

int RkSwfClearChk(double tol, const SwfTool *swf, const double A[3], const double P[3], const double D[3],
                  double axialLen, const M5SrfPt *contact, double *dist) {
    if (!swf || !A || !P || !D || !contact || !dist) return 0;
    const double zc = swf->tool.effCornerRad - tol;
    if (tol > *dist || axialLen > zc) return 0;
    const M5Vec Q = load(P) + *dist * load(D);
    // Below the corner zone of the moved tool: the tool stays where it is.
    if (zc - 1e-12 > dot(load(contact->pt) - Q, load(A))) {
        *dist = 0;
        return 1;
    }
    return 0;
}
