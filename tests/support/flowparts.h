// Flow-line fixtures: hand-made straight bands, and the guide lines of
// MAT.brep's one face (two opposite edges of its wire, sections with
// vertical cylinders) read into flow-line records through the CAM database
// as a reference operation's cuts. Header only: it reads the CAD part with
// the kernel, which only the test program links.
#ifndef MILL5_TESTS_SUPPORT_FLOWPARTS_H
#define MILL5_TESTS_SUPPORT_FLOWPARTS_H

#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/testing/CamDb.h"

#include <gtest/gtest.h>

#include <BRepAdaptor_Curve.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GCPnts_TangentialDeflection.hxx>
#include <GeomLProp_SLProps.hxx>
#include <Geom_Surface.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace m5test {

using FlowPts = std::vector<std::array<double, 3>>;

// A flow-line record whose rungs are freed with it.
struct FlowRec {
    M5FlowLine rec;
    FlowRec() { std::memset(&rec, 0, sizeof rec); }
    ~FlowRec() { RkMemFree(&rec.rungs); }
    FlowRec(const FlowRec &) = delete;
    FlowRec &operator=(const FlowRec &) = delete;
};

// A straight band: line A from (0, 0, 0) to (L, 0, 0), line B from
// (0, W, 0) to (L, W, 0), k rungs at equal spacing, axes +z.
inline void bandRecord(M5FlowLine *rec, double L, double W, int k) {
    RkMemFree(&rec->rungs);
    std::memset(rec, 0, sizeof *rec);
    if (RkMemAllocZero(int(sizeof(M5FlowRung)) * k, &rec->rungs) != 0) return;
    rec->n = rec->cap = k;
    rec->minLen = rec->maxLen = W;
    for (int i = 0; i < k; ++i) {
        M5FlowRung &r = rec->rungs[i];
        r.sA = r.sB = L * i / (k - 1);
        r.len = W;
        r.ptA.pt[0] = r.ptB.pt[0] = r.sA;
        r.ptB.pt[1] = W;
        r.ptA.normal[2] = r.ptB.normal[2] = 1;
    }
}

// MAT.brep's one face: points along the edges of its wire and its sections
// with vertical cylinders about (845, 830), each point with the face's
// upward normal as its axis.
struct MatFace {
    TopoDS_Face face;
    Handle(Geom_Surface) srf;
    bool ok = false;
    MatFace() {
        BRep_Builder b;
        TopoDS_Shape s;
        if (!BRepTools::Read(s, (std::string(MILL5_OCCT_DATA_DIR) + "/occ/MAT.brep").c_str(), b)) return;
        TopExp_Explorer ex(s, TopAbs_FACE);
        if (!ex.More()) return;
        face = TopoDS::Face(ex.Current());
        srf = BRep_Tool::Surface(face);
        ok = !srf.IsNull();
    }
    std::array<double, 3> normalAt(double u, double v) const {
        GeomLProp_SLProps props(srf, u, v, 1, 1e-9);
        gp_Dir n = props.Normal();
        if (n.Z() < 0) n.Reverse();
        return {n.X(), n.Y(), n.Z()};
    }
    // Edge k of the face's wire, sampled by tangential deflection.
    void edge(int k, FlowPts &pts, FlowPts &axes) const {
        TopExp_Explorer ex(face, TopAbs_EDGE);
        for (int i = 0; i < k && ex.More(); ++i) ex.Next();
        const TopoDS_Edge e = TopoDS::Edge(ex.Current());
        BRepAdaptor_Curve c(e, face);
        GCPnts_TangentialDeflection td(c, 0.1, 0.01);
        for (int i = 1; i <= td.NbPoints(); ++i) {
            const gp_Pnt p = td.Value(i);
            const gp_Pnt2d uv = c.CurveOnSurface().GetCurve()->Value(td.Parameter(i));
            pts.push_back({p.X(), p.Y(), p.Z()});
            axes.push_back(normalAt(uv.X(), uv.Y()));
        }
    }
    // The section with the vertical cylinder of radius r, n points, closed.
    void section(double r, int n, FlowPts &pts, FlowPts &axes) const {
        for (int i = 0; i <= n; ++i) {
            const double a = 2 * M_PI * (i % n) / n;
            // The surface point above (x, y): Newton on its x and y.
            const double x = 845 + r * std::cos(a), y = 830 + r * std::sin(a);
            double u = x, v = y;
            gp_Pnt p;
            for (int it = 0; it < 50; ++it) {
                gp_Vec du, dv;
                srf->D1(u, v, p, du, dv);
                const double fx = p.X() - x, fy = p.Y() - y, det = du.X() * dv.Y() - dv.X() * du.Y();
                if (std::hypot(fx, fy) < 1e-13 || det == 0) break;
                u -= (fx * dv.Y() - fy * dv.X()) / det;
                v -= (du.X() * fy - du.Y() * fx) / det;
            }
            pts.push_back({p.X(), p.Y(), p.Z()});
            axes.push_back(normalAt(u, v));
        }
    }
};

// Writes the points as cuts of about `per` points each under the tool path
// (consecutive cuts sharing their joint point).
inline void writeAsCuts(int tpath, const FlowPts &pts, const FlowPts &axes, size_t per) {
    for (size_t s = 0; s + 1 < pts.size(); s += per) {
        const size_t e = std::min(pts.size(), s + per + 1);
        std::vector<M5CutLoc> locs(e - s);
        double box[6] = {-1e9, 1e9, -1e9, 1e9, -1e9, 1e9};
        for (size_t i = s; i < e; ++i) {
            locs[i - s].kind = 1;
            for (int k = 0; k < 3; ++k) locs[i - s].tip[k] = pts[i][k], locs[i - s].axis[k] = axes[i][k];
        }
        int id = 0;
        ASSERT_EQ(AddMill3Cut(5, (int)locs.size(), locs.data(), 0.0, CmDbToolPathContext(tpath), -3, -3, box, &id), 0);
    }
}

// The flow-line record of two lines written as one tool path of a type-13
// reference operation, read with source length d from the start point
// text; the CAM database is emptied before and after. M5GetFlowLine's
// status.
inline int flowFromLines(const FlowPts &l0, const FlowPts &a0, const FlowPts &l1, const FlowPts &a1, double d,
                         const char *start, M5FlowLine *rec) {
    CmDbReset();
    const int op = CmDbAddOperation("reference", 13), tp = CmDbAddToolPath(op);
    writeAsCuts(tp, l0, a0, 7);
    writeAsCuts(tp, l1, a1, 5);
    M5FlowSrc src;
    std::memset(&src, 0, sizeof src);
    src.length = d;
    std::strncpy(src.startText, start, sizeof src.startText - 1);
    const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int st = M5GetFlowLine(nullptr, &src, m, op, 13, 0, rec);
    CmDbReset();
    return st;
}

// The flow records of MAT.brep: its boundary edges 0 and 2, and its
// sections of radius 20 (line A, from near (865, 830)) and 8.
inline bool matEdgeRecord(M5FlowLine *rec) {
    MatFace mat;
    if (!mat.ok) return false;
    FlowPts e0, a0, e2, a2;
    mat.edge(0, e0, a0);
    mat.edge(2, e2, a2);
    return flowFromLines(e0, a0, e2, a2, 0.01, "", rec) == 0 && rec->n >= 2;
}
inline bool matSectionRecord(M5FlowLine *rec) {
    MatFace mat;
    if (!mat.ok) return false;
    FlowPts s8, n8, s20, n20;
    mat.section(8, 82, s8, n8);
    mat.section(20, 158, s20, n20);
    return flowFromLines(s8, n8, s20, n20, 0.01, "860,830,0", rec) == 0 && rec->n >= 2;
}

} // namespace m5test

#endif
