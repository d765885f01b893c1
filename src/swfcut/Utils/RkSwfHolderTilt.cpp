// The smallest tilt at which the holder of a swarf tool clears the part.
#include "swfcut/Utils/SwfUtils.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/Db.h"

#include <cmath>
#include <cstring>

void RkSwfHolderTilt(const SwfTool *swf, const void *unused, const M5AppRetData *appRet, double y, double *maxTilt) {
    (void)unused;
    if (!swf || !appRet || !maxTilt) return;
    const M5MillTool &t = swf->tool;
    // The record's name need not end within its field.
    char name[sizeof t.holderName + 1];
    std::memcpy(name, t.holderName, sizeof t.holderName);
    name[sizeof t.holderName] = '\0';

    double R = t.shankRad, Lh = t.shankLen;
    if (!RkStrIsBlank(name)) {
        int idx = 0;
        if (CmPlanIdxFromName(RgTargObj ? RgTargObj->rootIdx : 0, CMDB_KIND_HOLDER, name, &idx) != 0) return;
        if (idx >= 1) {
            double layer[3] = {0, 0, 0};
            if (CmHolderInqLayer(idx, 0, layer) != 0) return;
            R = layer[1] * 0.5;
            Lh = layer[2];
        }
    }
    // No holder length, or a holder no wider than the cutting part.
    if (Lh < 1e-12 || t.effRadius + 1e-12 > R) return;
    const double m = std::fmin(t.effRadius, appRet->retractDist);
    const double L = t.length - t.effCornerRad;
    if (L > m + y || m > L) return;
    const double a = std::atan((m + R - t.effRadius) / L);
    if (a > *maxTilt) *maxTilt = a;
}
