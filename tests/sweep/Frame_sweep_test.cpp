// Fault sweeps and hostile input of the module frame (start-up, exit,
// catalogue ids) and of the drive-line reader RkDrLineXpt.
#include "support/sweep.h"

#include "kelq/Core.h"
#include "kelq/testing/Core.h"
#include "mill5/mill5.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using m5test::bytesOf;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(FrameSweep, StartUpAndIds) {
    // Start-up again (the test program started the module already): the
    // catalogues load by name to the same ids, under every fault.
    const int err = RkMill5ErrID(), msg = RkMill5MsgID();
    ASSERT_GE(err, 0);
    ASSERT_GE(msg, 0);
    // Serves as a live object whose address goes to the hooks as their opaque argument; the value
    // 7 must survive every sweep and direct call, so a hook that wrote through the pointer would
    // show up at the end.
    int junk = 7;
    // Each call is reduced to 0 for success, the id getters by comparing with the ids read at the
    // start. The pointer 0x10 belongs to no object, so a hook that dereferenced it would crash
    // instead of returning. Exit runs before the getters, so they also check that the ids outlive
    // it.
    struct Case {
        const char *entry;
        std::function<int()> call;
    } cases[] = {
        {"RkMill5Init", [&] { return RkMill5Init(-5, &junk); }},
        {"RkMill5Global", [&] { return RkMill5Global(INT_MIN, reinterpret_cast<void *>(0x10)); }},
        {"RkMill5Exit", [] { return RkMill5Exit(); }},
        {"RkMill5ErrID", [&] { return RkMill5ErrID() == err ? 0 : 1; }},
        {"RkMill5MsgID", [&] { return RkMill5MsgID() == msg ? 0 : 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        m5test::FaultSweep s;
        s.call = c.call;
        s.inputs = {bytesOf(&junk)};
        const auto counts = m5test::runSweep(s);
        EXPECT_EQ(counts.calls, 0);
        EXPECT_EQ(counts.polls, 0);
        m5test::reportSweep(c.entry, counts);
        EXPECT_EQ(RkMill5ErrID(), err);
        EXPECT_EQ(RkMill5MsgID(), msg);
    }
    // Hooks given anything at all: 0, ids unchanged.
    for (int arg : {0, -1, INT_MAX, INT_MIN})
        for (void *p : {static_cast<void *>(nullptr), static_cast<void *>(&junk)}) {
            EXPECT_EQ(RkMill5Global(arg, p), 0);
            EXPECT_EQ(RkMill5Init(arg, p), 0);
            EXPECT_EQ(RkMill5Exit(), 0);
        }
    EXPECT_EQ(junk, 7);
    EXPECT_EQ(RkMill5ErrID(), err);
    EXPECT_EQ(RkMill5MsgID(), msg);
}

namespace {

// A drive line of points at the given stations, each with its own surface
// index and a location that climbs with the station.
struct Line {
    // Owns the points that list.pts borrows: a copied Line would still point into the source's
    // vector.
    std::vector<M5MapPt> pts;
    M5MapList list{};
    explicit Line(const std::vector<double> &stations) {
        for (std::size_t i = 0; i < stations.size(); ++i) {
            M5MapPt p;
            std::memset(&p, 0, sizeof p);
            p.station = stations[i];
            // The offset of 10 makes the reader's return value tell which point it chose: 12 is
            // the third point, and no index can be mistaken for the -1 of a miss.
            p.srfIndex = static_cast<int>(i) + 10;
            p.loc.u = p.loc.v = stations[i];
            p.loc.pt[0] = stations[i], p.loc.pt[2] = 0.5 * stations[i];
            p.loc.normal[2] = 1;
            pts.push_back(p);
        }
        std::memset(&list, 0, sizeof list);
        list.n = list.cap = static_cast<int>(pts.size());
        // Taken only after the loop, since push_back may move the array.
        list.pts = pts.empty() ? nullptr : pts.data();
    }
};

} // namespace

TEST(DriveLineSweep, StationReaderAllocatesNothing) {
    Line l({0, 1, 2.5, 4});
    M5SrfPt loc;
    m5test::FaultSweep s;
    // Station 1.7 lies between stations 1 and 2.5; the reader must return the index of the upper
    // one, 12, although 1 is nearer.
    s.call = [&] { return RkDrLineXpt(nullptr, &l.list, 1.7, &loc) == 12 ? 0 : 1; };
    // The list record holds just a pointer to its points, so the array is registered separately.
    s.inputs = {bytesOf(&l.list), bytesOf(l.pts.data(), l.pts.size())};
    const auto counts = m5test::runSweep(s);
    EXPECT_EQ(counts.calls, 0);
    EXPECT_EQ(counts.polls, 0);
    m5test::reportSweep("RkDrLineXpt", counts);
}

TEST(DriveLineHostile, StationReader) {
    Line good({0, 1, 2.5, 4});
    Line one({3});
    // Spans of zero length: station 2 must give the second point, 11, and the finite check below
    // catches a 0/0 in the interpolation.
    Line flat({2, 2, 2});
    Line nanStations({0, kNaN, 2});
    // Station 3 lies between 4 and 2 in value, yet must be refused: stations have to rise along
    // the line.
    Line falling({4, 2, 0});
    struct Case {
        const char *what;
        const M5MapList *line;
        double station;
        bool nullLoc;
        int expect;  // srfIndex, or -1 not on the line
    } cases[] = {
        {"null line", nullptr, 1, false, -1},
        {"null location", &good.list, 1, true, -1},
        {"NaN station", &good.list, kNaN, false, -1},
        {"infinite station", &good.list, kInf, false, -1},
        {"minus infinite station", &good.list, -kInf, false, -1},
        {"one point", &one.list, 3, false, -1},
        {"all stations equal, at them", &flat.list, 2, false, 11},
        {"NaN station inside the line", &nanStations.list, 1.5, false, -1},
        {"falling stations", &falling.list, 3, false, -1},
        {"interior station", &good.list, 2.5, false, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        M5SrfPt loc;
        std::memset(&loc, 0x33, sizeof loc);
        const int got = RkDrLineXpt(nullptr, c.line, c.station, c.nullLoc ? nullptr : &loc);
        EXPECT_EQ(got, c.expect);
        // After a miss the location's contents are left unchecked.
        if (got >= 0) {
            for (double v : {loc.u, loc.v, loc.pt[0], loc.pt[1], loc.pt[2]}) EXPECT_TRUE(std::isfinite(v));
        }
    }
    // Counts below one and a missing point array: not on the line.
    for (int n : {0, -1, INT_MIN}) {
        // Copies the record but shares the points, so n alone differs; with INT_MIN, computing n -
        // 1 would overflow.
        M5MapList l = good.list;
        l.n = n;
        M5SrfPt loc;
        EXPECT_EQ(RkDrLineXpt(nullptr, &l, 0, &loc), -1) << n;
    }
    // The count stays 4, so the null array itself has to be noticed.
    M5MapList nopts = good.list;
    nopts.pts = nullptr;
    M5SrfPt loc;
    EXPECT_EQ(RkDrLineXpt(nullptr, &nopts, 1, &loc), -1);
}
