// Clearance of the shank and holder above the cutter: a conservative test
// against a bounding ball, and the exact test against a triangle that turns
// the tool axis away from it.
#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/Db.h"
#include "kelq/tlprj.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kMaxLayers = 16;
constexpr int kMaxTurns = 8;
constexpr double kHalfPi = 1.57079632679489661923;

// A cylinder about the axis: heights above the tip, widened radius.
struct Body {
    double z0, z1, r;
};

struct Bodies {
    Body b[kMaxLayers + 1];
    int n = 0;
    void add(double z0, double z1, double r) {
        if (!(r > 0) || !(z1 > z0) || !std::isfinite(z0) || !std::isfinite(z1) || !std::isfinite(r)) return;
        if (n < kMaxLayers + 1) b[n++] = Body{z0, z1, r};
    }
};

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The shank and holder cylinders of a tool, widened by the clearance.
Bodies toolBodies(double topAllowance, const M5ToolProfile *profile, const M5MillTool *tool) {
    Bodies out;
    const double c = topAllowance > 0 ? topAllowance : 0.0;
    const double zc = profile && profile->nSeg > 0 ? profile->top : tool->length;
    const double shankLen = tool->shankLen > 0 ? tool->shankLen : 0.0;
    out.add(zc, zc + shankLen, tool->shankRad + c);
    const double gauge = zc + shankLen;
    char name[sizeof tool->holderName + 1];
    std::memcpy(name, tool->holderName, sizeof tool->holderName);
    name[sizeof tool->holderName] = '\0';
    if (RkStrIsBlank(name) || !RgTargObj) return out;
    int idx = 0;
    if (CmPlanIdxFromName(RgTargObj->rootIdx, CMDB_KIND_HOLDER, name, &idx) != 0 || idx < 1) return out;
    for (int layer = 0; layer < kMaxLayers; ++layer) {
        double d[3] = {0, 0, 0};
        if (CmHolderInqLayer(idx, layer, d) != 0) break;
        out.add(gauge + d[0], gauge + d[0] + d[2], 0.5 * d[1] + c);
    }
    return out;
}

// A unit frame (u, v, a) about the unit axis a.
void frame(const double a[3], double u[3], double v[3]) {
    double t[3] = {0, 0, 0};
    int k = std::fabs(a[0]) < std::fabs(a[1]) ? (std::fabs(a[0]) < std::fabs(a[2]) ? 0 : 2)
                                              : (std::fabs(a[1]) < std::fabs(a[2]) ? 1 : 2);
    t[k] = 1;
    double s = dot(t, a);
    for (int i = 0; i < 3; ++i) u[i] = t[i] - s * a[i];
    double len = std::sqrt(dot(u, u));
    for (int i = 0; i < 3; ++i) u[i] /= len;
    v[0] = a[1] * u[2] - a[2] * u[1];
    v[1] = a[2] * u[0] - a[0] * u[2];
    v[2] = a[0] * u[1] - a[1] * u[0];
}

struct Pt {
    double x, y, z;
};

// Clips a convex polygon to z >= lo (sign 1) or z <= hi (sign -1).
int clip(const Pt *in, int n, double level, double sign, Pt *out) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const Pt &p = in[i], &q = in[(i + 1) % n];
        double dp = sign * (p.z - level), dq = sign * (q.z - level);
        if (dp >= 0) out[m++] = p;
        if ((dp >= 0) != (dq >= 0)) {
            double t = dp / (dp - dq);
            out[m++] = Pt{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z)};
        }
    }
    return m;
}

// The point of a convex polygon nearest the z axis, and its distance.
double nearestToAxis(const Pt *poly, int n, Pt *best) {
    // Pierced: the origin inside the polygon's projection (consistent turn
    // sense on every edge of a polygon with area).
    double area = 0;
    for (int i = 0; i < n; ++i) {
        const Pt &p = poly[i], &q = poly[(i + 1) % n];
        area += p.x * q.y - q.x * p.y;
    }
    if (n >= 3 && std::fabs(area) > 1e-18) {
        bool inside = true;
        for (int i = 0; i < n && inside; ++i) {
            const Pt &p = poly[i], &q = poly[(i + 1) % n];
            double cr = p.x * q.y - q.x * p.y;  // (p - 0) x (q - 0)
            inside = area > 0 ? cr >= 0 : cr <= 0;
        }
        if (inside) {
            // Height of the plane over the origin: z = z0 + gx x + gy y.
            const Pt &a = poly[0], &b = poly[1 % n], &c = poly[2 % n];
            double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
            double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
            double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            double z = std::fabs(nz) > 1e-300 ? a.z + (nx * a.x + ny * a.y) / nz : a.z;
            *best = Pt{0, 0, z};
            return 0;
        }
    }
    double bestD = HUGE_VAL;
    for (int i = 0; i < n; ++i) {
        const Pt &p = poly[i], &q = poly[(i + 1) % n];
        double dx = q.x - p.x, dy = q.y - p.y, dd = dx * dx + dy * dy;
        double t = dd > 0 ? -(p.x * dx + p.y * dy) / dd : 0.0;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        Pt f{p.x + t * dx, p.y + t * dy, p.z + t * (q.z - p.z)};
        double d = std::hypot(f.x, f.y);
        if (d < bestD) bestD = d, *best = f;
    }
    return bestD;
}

// The deepest touch of the bodies with the triangle (local coordinates):
// true with the point and the radius it must be cleared to.
bool deepestTouch(const Bodies &bodies, const Pt tri[3], Pt *at, double *needR) {
    bool hit = false;
    double worst = 0;
    for (int i = 0; i < bodies.n; ++i) {
        const Body &b = bodies.b[i];
        Pt lo[8], hi[8];
        int n = clip(tri, 3, b.z0, 1, lo);
        if (n) n = clip(lo, n, b.z1, -1, hi);
        if (n == 0) continue;
        Pt p;
        double d = nearestToAxis(hi, n, &p);
        if (d < b.r && b.r - d > worst) worst = b.r - d, *at = p, *needR = b.r, hit = true;
    }
    return hit;
}

bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

} // namespace

extern "C" {

int BallAxisBndChk(double tol, double topAllowance, const M5ToolProfile *profile, const M5MillTool *tool,
                   int mode, double ballRad, const double ballCtr[3], const double tip[3],
                   const double axis[3]) {
    (void)mode;
    if (!tool || !ballCtr || !tip || !axis) return 0;
    if (!(ballRad < 1e20) || !finite3(ballCtr) || !finite3(tip) || !finite3(axis)) return 0;
    double alen = std::sqrt(dot(axis, axis));
    if (!(alen > 1e-12)) return 0;
    double a[3] = {axis[0] / alen, axis[1] / alen, axis[2] / alen};
    Bodies bodies = toolBodies(topAllowance, profile, tool);
    double w[3] = {ballCtr[0] - tip[0], ballCtr[1] - tip[1], ballCtr[2] - tip[2]};
    double z = dot(w, a);
    double rr[3] = {w[0] - z * a[0], w[1] - z * a[1], w[2] - z * a[2]};
    double rho = std::sqrt(dot(rr, rr));
    double reach = (ballRad > 0 ? ballRad : 0.0) + (tol > 0 ? tol : 0.0);
    for (int i = 0; i < bodies.n; ++i) {
        const Body &b = bodies.b[i];
        double dz = std::fmax(std::fmax(b.z0 - z, z - b.z1), 0.0);
        double dr = std::fmax(rho - b.r, 0.0);
        if (!(std::hypot(dz, dr) > reach)) return 0;
    }
    return 1;
}

int M5AxisTriChk(double tol, double topAllowance, const M5ToolProfile *profile, const M5MillTool *tool,
                 const M5PrjTri *tri, int mode, const double tip[3], double axis[3]) {
    (void)mode;
    if (!tool || !tri || !tip || !axis || tri->state == -1) return 0;
    for (int k = 0; k < 3; ++k)
        if (!tri->verts[k] || !finite3(tri->verts[k]->pt)) return 0;
    if (!finite3(tip) || !finite3(axis)) return 0;
    double alen = std::sqrt(dot(axis, axis));
    if (!(alen > 1e-12)) return 0;
    Bodies bodies = toolBodies(topAllowance, profile, tool);
    if (bodies.n == 0) return 0;
    const double margin = tol > 1e-9 ? tol : 1e-9;
    double a[3] = {axis[0] / alen, axis[1] / alen, axis[2] / alen};
    int turned = 0;
    for (int turn = 0; turn < kMaxTurns; ++turn) {
        double u[3], v[3];
        frame(a, u, v);
        Pt loc[3];
        for (int k = 0; k < 3; ++k) {
            const double *p = tri->verts[k]->pt;
            double w[3] = {p[0] - tip[0], p[1] - tip[1], p[2] - tip[2]};
            loc[k] = Pt{dot(w, u), dot(w, v), dot(w, a)};
        }
        Pt p;
        double needR = 0;
        if (!deepestTouch(bodies, loc, &p, &needR)) break;
        // Away from P across the axis; with P on the axis along the
        // normal's part across it.
        double rho = std::hypot(p.x, p.y);
        double away[3];
        if (rho > 1e-12) {
            for (int i = 0; i < 3; ++i) away[i] = -(p.x * u[i] + p.y * v[i]) / rho;
        } else {
            double nu = dot(tri->normal, u), nv = dot(tri->normal, v), nl = std::hypot(nu, nv);
            if (nl > 1e-12) {
                for (int i = 0; i < 3; ++i) away[i] = (nu * u[i] + nv * v[i]) / nl;
            } else {
                for (int i = 0; i < 3; ++i) away[i] = u[i];
            }
        }
        double dist = std::hypot(rho, p.z);
        double phi = std::atan2(rho, p.z);
        double target = needR + margin;
        double psi = target < dist ? std::asin(target / dist) : kHalfPi;
        if (psi > kHalfPi) psi = kHalfPi;
        double theta = psi - phi;
        if (!(theta > 1e-12)) break;
        double c = std::cos(theta), s = std::sin(theta);
        for (int i = 0; i < 3; ++i) a[i] = c * a[i] + s * away[i];
        double l = std::sqrt(dot(a, a));
        for (int i = 0; i < 3; ++i) a[i] /= l;
        turned = 1;
    }
    if (turned)
        for (int i = 0; i < 3; ++i) axis[i] = a[i];
    return turned;
}

} // extern "C"
