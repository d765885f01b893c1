// Private to the host's geometry libraries: the kernel curve of a host
// curve record.
#ifndef KELQ_GEOMCORE_CURVE_H
#define KELQ_GEOMCORE_CURVE_H

#include "mill5/records.h"

#include <Geom_BSplineCurve.hxx>

namespace kelq {

// The B-spline of a host curve record of kind GEOM_CRV_BSPLINE, checked
// before the kernel sees it (finite poles, positive weights, a degree of 1
// to 25, knots rising with multiplicities that add up); a null handle for
// anything else. A kernel failure is not caught here: call it inside
// `guarded`.
Handle(Geom_BSplineCurve) curveOf(const GeomCrv *crv);

// The parameter range of the record's knots (first and last knot), false
// for a record curveOf refuses.
bool knotRange(const GeomCrv *crv, double *lo, double *hi);

}  // namespace kelq

#endif
