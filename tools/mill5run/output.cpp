/*
 * Turns a finished run of cuts, given as ids the host's cut store knows, into a CL file or an SVG
 * picture. Both the APT writer and the picture fetch each cut through cutPoints and sort it by its
 * move code into one of four kinds. A CL file in the host's form is left to the host's own writer.
 * The picture collects its points before drawing, because the common scale depends on the box
 * around all of them. Files opened here count as written only once close() has confirmed it.
 */
#include "output.h"

#include "kelq/CamDb.h"
#include "kelq/testing/CamDb.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace mill5run {

// The code is stored as a double and cut to an integer before the switch. A code that is not
// listed counts as cutting, so a new kind of move appears as a cut until it gets a case here.
MoveKind moveKind(double code) {
    switch (static_cast<int>(code)) {
    case M5MOVE_FREE: return MoveKind::Free;
    case M5MOVE_LINK: return MoveKind::Link;
    case M5MOVE_APPROACH_LEAD:
    case M5MOVE_APPROACH:
    case M5MOVE_RETRACT:
    case M5MOVE_RETRACT_LEAD: return MoveKind::Lead;
    default: return MoveKind::Cut;
    }
}

namespace {

const char *kindName(MoveKind k) {
    switch (k) {
    case MoveKind::Cut: return "cut";
    case MoveKind::Lead: return "lead";
    case MoveKind::Link: return "link";
    case MoveKind::Free: return "free";
    }
    return "?";
}

// A file closed on every exit; close() reports a write that failed.
struct File {
    // Null when the file could not be opened. Test it before writing or calling close(), since
    // neither checks for null.
    std::FILE *f;
    explicit File(const std::string &path) : f(std::fopen(path.c_str(), "w")) {}
    ~File() {
        if (f) std::fclose(f);
    }
    // The error flag must be read before fclose, which ends the stream. fclose has its own result
    // because buffered text may reach the disk only then. Setting f to null keeps the destructor
    // from closing it a second time.
    bool close() {
        const bool ok = std::ferror(f) == 0;
        const bool closed = std::fclose(f) == 0;
        f = nullptr;
        return ok && closed;
    }
};

// Reads the cut's record for its point count, sizes the vector, then requires exactly that many
// points back. A cut without points also gives false, so after true there is at least one point
// and front() and back() may be used.
bool cutPoints(int id, CmDbCutInfo &info, std::vector<M5CutLoc> &pts) {
    if (CmDbGetCut(id, &info) != 0 || info.n < 1) return false;
    pts.resize(static_cast<size_t>(info.n));
    return CmDbGetCutPoints(id, pts.data(), info.n) == info.n;
}

// Each axis is compared with the first one, not with its neighbour, so a slow drift along the arc
// is noticed too. An empty list gives true without touching pts[0].
bool sameAxes(const std::vector<M5CutLoc> &pts) {
    for (const M5CutLoc &p : pts)
        for (int c = 0; c < 3; ++c)
            if (std::fabs(p.axis[c] - pts[0].axis[c]) > 1e-9) return false;
    return true;
}

// APT-style CL: one statement a line, five-axis points as
// GOTO/x,y,z,i,j,k, free moves marked RAPID, arcs with constant axis as
// MOVARC/centre,normal,radius followed by the GOTO of their end.
bool writeApt(std::FILE *f, const Options &opt, const Tool &tool, const std::string &partName, const int *ids,
              int n) {
    const M5MillTool &t = tool.rec;
    std::fprintf(f, "$$ mill5run %s, %s\n", opt.strategy.c_str(), partName.c_str());
    std::fprintf(f, "PARTNO/MILL5RUN\n");
    std::fprintf(f, "UNITS/MM\n");
    std::fprintf(f, "$$ %s tool: d, r, e, f, alpha, beta, h\n", toolKindName(opt.tool));
    // The corner radius is written twice, as r and as f, and alpha is fixed at 0. The taper angle
    // is kept in radians and written in degrees: 0.0872665 becomes 5.0000.
    std::fprintf(f, "CUTTER/%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f\n", tool.diameter(), t.cornerRad, t.radialOff,
                 t.cornerRad, 0.0, t.taperAng * 180 / M_PI, t.length);
    std::fprintf(f, "TOLER/%.6f\n", opt.tol);
    std::fprintf(f, "MULTAX/ON\n");
    std::fprintf(f, "FEDRAT/%.4f,MMPM\n", opt.feed);
    std::vector<M5CutLoc> pts;
    for (int k = 0; k < n; ++k) {
        CmDbCutInfo info;
        // A cut that cannot be read ends the output before END and FINI, and writeCl then reports
        // the file as failed. The picture merely leaves such a cut out.
        if (!cutPoints(ids[k], info, pts)) return false;
        const MoveKind kind = moveKind(info.codeA);
        std::fprintf(f, "$$ cut %d %s\n", info.id, kindName(kind));
        // RAPID holds only for the motion statement that follows it, so a free move needs one
        // before every GOTO.
        auto go = [&](const M5CutLoc &p) {
            if (kind == MoveKind::Free) std::fprintf(f, "RAPID\n");
            std::fprintf(f, "GOTO/%.6f,%.6f,%.6f,%.9f,%.9f,%.9f\n", p.tip[0], p.tip[1], p.tip[2], p.axis[0],
                         p.axis[1], p.axis[2]);
        };
        // MOVARC gives one normal for the whole arc, so an arc along which the tool axis turns is
        // written point by point instead. With a constant axis the inner points are dropped: an
        // arc of nine points becomes GOTO, MOVARC, GOTO.
        if (info.shape == CMDB_CUT_ARC && pts.size() >= 2 && sameAxes(pts)) {
            go(pts.front());
            std::fprintf(f, "MOVARC/%.6f,%.6f,%.6f,%.9f,%.9f,%.9f,%.6f\n", info.centre[0], info.centre[1],
                         info.centre[2], info.normal[0], info.normal[1], info.normal[2], info.radius);
            go(pts.back());
        } else {
            for (const M5CutLoc &p : pts) go(p);
        }
    }
    std::fprintf(f, "END\nFINI\n");
    return true;
}

} // namespace

bool writeCl(const std::string &path, const Options &opt, const Tool &tool, const std::string &partName,
             const int *ids, int n, std::string &error) {
    // The host's writer gets the path itself, so this branch returns before a File opens the same
    // path.
    if (opt.format == ClFormat::Host) {
        if (CmDbWriteClOrdered(path.c_str(), n, ids) != 0) {
            error = path + ": the CL file cannot be written";
            return false;
        }
        return true;
    }
    File file(path);
    if (!file.f) {
        error = path + ": the CL file cannot be written";
        return false;
    }
    const bool ok = writeApt(file.f, opt, tool, partName, ids, n);
    // close() stands first in the condition so that it runs even when writeApt has failed.
    if (!file.close() || !ok) {
        error = path + ": the CL file cannot be written";
        return false;
    }
    return true;
}

namespace {

struct Box {
    // Starts inside out, so the first point added sets both corners.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    void add(const double p[3]) {
        for (int c = 0; c < 3; ++c) lo[c] = std::fmin(lo[c], p[c]), hi[c] = std::fmax(hi[c], p[c]);
    }
};

// One view: coordinates `a` across and `b` up, placed at (x0, y0) in the
// picture, `scale` pixels a millimetre.
struct View {
    int a, b;
    double x0, y0, scale;
    // Only a pointer is kept: the box must outlive the view and be final before w() or h() is used
    // for the layout.
    const Box *box;
    double x(const double p[3]) const { return x0 + (p[a] - box->lo[a]) * scale; }
    // SVG's y grows downwards, so heights are measured from the top of the box. With hi 10, scale
    // 2 and y0 40, a point at 10 lands on 40 and one at 4 on 52.
    double y(const double p[3]) const { return y0 + (box->hi[b] - p[b]) * scale; }
    double w() const { return (box->hi[a] - box->lo[a]) * scale; }
    double h() const { return (box->hi[b] - box->lo[b]) * scale; }
};

// Both tables are indexed by the value of MoveKind, as is the legend's list of names, so their
// order must follow the enum.
const char *kColour[] = {"#1f5fbf", "#2a9d2a", "#e07b00", "#d62728"};
const char *kDash[] = {"", "", "", " stroke-dasharray=\"4 3\""};

} // namespace

bool writeSvg(const std::string &path, const Part &part, const int *ids, int n, std::string &error) {
    struct Move {
        MoveKind kind;
        std::vector<M5CutLoc> pts;
    };
    std::vector<Move> moves;
    Box box;
    // The part's box alternates min and max for each axis; here it is split into its low and high
    // corners.
    const double pl[3] = {part.box[0], part.box[2], part.box[4]}, ph[3] = {part.box[1], part.box[3], part.box[5]};
    box.add(pl), box.add(ph);
    for (int k = 0; k < n; ++k) {
        CmDbCutInfo info;
        Move m;
        if (!cutPoints(ids[k], info, m.pts)) continue;
        m.kind = moveKind(info.codeA);
        for (const M5CutLoc &p : m.pts) box.add(p.tip);
        moves.push_back(std::move(m));
    }
    // An axis without extent is widened to 1 mm, so z from 5 to 5 becomes 4.5 to 5.5. This keeps
    // the span above zero for the division below, and must wait until all the points are in the
    // box.
    for (int c = 0; c < 3; ++c)
        if (!(box.hi[c] - box.lo[c] > 1e-6)) box.lo[c] -= 0.5, box.hi[c] += 0.5;

    // Plan at the top left, the view along y below it, the view along x
    // to its right; one scale for all three.
    const double span = std::fmax(std::fmax(box.hi[0] - box.lo[0], box.hi[1] - box.lo[1]), box.hi[2] - box.lo[2]);
    // The longest side takes 500 pixels. A box of 100 x 50 x 20 gets 5 pixels a millimetre, which
    // puts the front view at y0 = 80 + 250 = 330 and the side view at x0 = 80 + 500 = 580.
    const double scale = 500 / span, m = 40;
    View plan{0, 1, m, m, scale, &box};
    View front{0, 2, m, 2 * m + plan.h(), scale, &box};
    View side{1, 2, 2 * m + plan.w(), front.y0, scale, &box};
    // The extra 120 pixels on the right hold the legend.
    const double width = side.x0 + side.w() + m + 120, height = front.y0 + front.h() + m;

    File file(path);
    if (!file.f) {
        error = path + ": the picture cannot be written";
        return false;
    }
    std::FILE *f = file.f;
    std::fprintf(f,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">\n",
                 width, height, width, height);
    std::fprintf(f, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    std::fprintf(f, "<g font-family=\"sans-serif\" font-size=\"13\">\n");
    const View *views[] = {&plan, &front, &side};
    const char *titles[] = {"plan (x, y)", "front (x, z)", "side (y, z)"};
    for (int v = 0; v < 3; ++v) {
        const View &w = *views[v];
        std::fprintf(f, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", w.x0, w.y0 - 8, titles[v]);
        // A rect wants its top left corner and positive sizes, while y() maps the high corner
        // above the low one; hence the smaller coordinate and the absolute differences.
        std::fprintf(f,
                     "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#f2f2f2\" stroke=\"#999\"/>\n",
                     w.x(pl) < w.x(ph) ? w.x(pl) : w.x(ph), w.y(pl) < w.y(ph) ? w.y(pl) : w.y(ph),
                     std::fabs(w.x(ph) - w.x(pl)), std::fabs(w.y(ph) - w.y(pl)));
        for (const Move &mv : moves) {
            const int k = static_cast<int>(mv.kind);
            // One polyline for each cut, through the tool tips, so consecutive cuts are not joined
            // by a line that is no move.
            std::fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"0.8\"%s points=\"", kColour[k],
                         kDash[k]);
            for (const M5CutLoc &p : mv.pts) std::fprintf(f, "%.2f,%.2f ", w.x(p.tip), w.y(p.tip));
            std::fprintf(f, "\"/>\n");
        }
    }
    const char *names[] = {"cutting", "lead", "link", "free"};
    for (int k = 0; k < 4; ++k) {
        const double y = m + 20.0 * k;
        const double x = side.x0 + side.w() + 20 > plan.x0 + plan.w() + m ? side.x0 + side.w() + 20
                                                                          : plan.x0 + plan.w() + m;
        std::fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\"%s/>\n",
                     x, y, x + 30, y, kColour[k], kDash[k]);
        std::fprintf(f, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", x + 36, y + 4, names[k]);
    }
    std::fprintf(f, "</g>\n</svg>\n");
    if (!file.close()) {
        error = path + ": the picture cannot be written";
        return false;
    }
    return true;
}

} // namespace mill5run
