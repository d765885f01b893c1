// Helpers of the drive-line tests: flat sheets, lines of points, the
// allocator-failure sweep and the log record of a failure.
#ifndef MILL5_TESTS_SUPPORT_DRIVELINEFIXTURES_H
#define MILL5_TESTS_SUPPORT_DRIVELINEFIXTURES_H

#include "kelq/Core.h"
#include "kelq/mesh.h"
#include "kelq/testing/Core.h"
#include "mill5/records.h"
#include "support/fixtures.h"
#include "utils/M5Log.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace m5test {

// A flat sheet over [x0, x1] x [y0, y1] at height z, nx by ny cells, (u, v)
// its own x and y (so sheets that meet share parameters along the joint).
inline kelq::Mesh flatSheet(double x0, double x1, double y0, double y1, int nx, int ny, double z = 0) {
    kelq::Mesh m;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            double x = x0 + (x1 - x0) * i / nx, y = y0 + (y1 - y0) * j / ny;
            m.addVert(x, y, z, x, y);
        }
    auto id = [nx](int i, int j) { return j * (nx + 1) + i; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            m.addTri(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            m.addTri(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return m;
}

inline M5SrfPt srfPt(double x, double y, double z, double nz = 1) {
    M5SrfPt p{};
    p.u = x, p.v = y;
    p.pt[0] = x, p.pt[1] = y, p.pt[2] = z;
    p.normal[2] = nz;
    return p;
}

// A line of host-allocated points at the given positions, stations along x
// unless given.
struct Line {
    M5MapList l{};
    Line() = default;
    explicit Line(const std::vector<std::array<double, 3>> &pts, const std::vector<double> &stations = {},
                  int srfIndex = 0) {
        EXPECT_EQ(RkMemAllocZero(int(pts.size() * sizeof(M5MapPt)), &l.pts), 0);
        l.n = l.cap = int(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            l.pts[i].loc = srfPt(pts[i][0], pts[i][1], pts[i][2]);
            l.pts[i].station = stations.empty() ? pts[i][0] : stations[i];
            l.pts[i].srfIndex = srfIndex;
            l.pts[i].kind = 1;
        }
    }
    ~Line() {
        RkMemFree(&l.pts);
        RkMemFree(&l.loopInfo);
    }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;
    M5MapList *operator->() { return &l; }
    M5MapList *get() { return &l; }
};

// A caller's growing array of lines; frees every line with the array.
struct Lines {
    int cap = 0, n = 0;
    M5MapList *a = nullptr;
    ~Lines() { reset(); }
    void reset() {
        if (a)
            for (int i = 0; i < n; ++i) RkMemFree(&a[i].pts), RkMemFree(&a[i].loopInfo);
        RkMemFree(&a);
        cap = n = 0;
    }
    M5MapList &operator[](int i) { return a[i]; }
};

// Runs `call` with the allocator failing at call k, for k = 1, 2, ... until
// a run needs no failed call; every failed run must return the allocator's
// code (or `code`) and leave no live block once `cleanup` ran. Returns the
// number of failing runs.
inline int allocSweep(const std::function<int()> &call, const std::function<void()> &cleanup, int code = 2) {
    int runs = 0;
    for (long long k = 1; k < 100000; ++k) {
        KelqMemStats before, after;
        KelqMemGetStats(&before);
        KelqMemFailAt(k, 0);
        int st = call();
        KelqMemGetStats(&after);
        KelqMemClearFault();
        cleanup();
        KelqMemStats end;
        KelqMemGetStats(&end);
        EXPECT_EQ(end.liveBlocks, before.liveBlocks) << "leak with allocation " << k << " failing";
        if (after.failures == before.failures) {
            EXPECT_EQ(st, 0) << "run without a failure";
            break;
        }
        ++runs;
        EXPECT_EQ(st, code) << "allocation " << k << " failing";
    }
    return runs;
}

// The records of one function of the module's log.
inline std::vector<hy::LogRecord> recordsOf(const std::string &func) {
    std::vector<hy::LogRecord> out;
    for (auto &r : moduleRecords())
        if (r.func == func) out.push_back(r);
    return out;
}

// Expects exactly one level-4 record of `code` from `path` and `func`, at a
// line of the source that calls the logger.
inline void expectLogged(const std::string &path, const std::string &func, int code) {
    auto recs = recordsOf(func);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].path, path);
    EXPECT_EQ(recs[0].level, 4);
    EXPECT_EQ(recs[0].text, M5CatText(M5CAT_MILL5, code));
    // The line is that of the logging call in the source file.
    EXPECT_EQ(sourceLines(path.substr(4) + ".cpp", "M5_LOG(M5ERR_NO_MEMORY)").count(recs[0].line), 1u)
        << path << ":" << recs[0].line;
}

} // namespace m5test

#endif
