/*
 * Looks up a strategy's run function and sample part by name in one fixed table, and derives lead
 * and link settings from the tool wherever an option is NaN, meaning not given.
 */
#include "runner.h"

#include "kelq/Core.h"

#include <cmath>

namespace mill5run {

RunResult::~RunResult() { RkMemFree(&ids); }

namespace {
const Strategy kStrategies[] = {
    {"plane-cut", runPlaneCut, kelq::Sample::SphereOnPlate},
    {"flow", runFlow, kelq::Sample::Hemisphere},
    {"dcrv", runDcrv, kelq::Sample::SphereOnPlate},
    {"engrave", runEngrave, kelq::Sample::SphereOnPlate},
    {"guide", runGuide, kelq::Sample::TrimmedSquare},
};
} // namespace

M5AppRetData leadsAndLinks(const Options &opt, const Tool &tool) {
    // R is read from the library's record, so makeTool must have succeeded first. With R = 5 a
    // link distance of 3 gives the factor 3 / 0.1 = 30; the default 100 stands for 2 R.
    const double D = tool.diameter(), R = tool.rec.radius;
    M5AppRetData ar{};
    ar.clearDist = std::isnan(opt.clearance) ? 0.5 * D : opt.clearance;
    ar.approach.type = 1;
    ar.approach.len1 = std::isnan(opt.leadRadius) ? 0.3 * D : opt.leadRadius;
    ar.approach.len2 = std::isnan(opt.leadLength) ? 0.2 * D : opt.leadLength;
    ar.approach.angles[1] = 1.5707963267948966;
    ar.retract = ar.approach;
    ar.linkKind = 7;
    ar.nearLinkType = 0;
    ar.farLinkType = 1;
    // The link distance is 0.02 x factor x tool radius.
    ar.linkDistFactor = std::isnan(opt.linkDistance) ? 100 : opt.linkDistance / (0.02 * R);
    ar.retractDist = std::isnan(opt.retract) ? 0.2 * D : opt.retract;
    ar.linkAngStep = 0.2;
    return ar;
}

const Strategy *findStrategy(const std::string &name) {
    for (const Strategy &s : kStrategies)
        if (name == s.name) return &s;
    // Names match exactly, case included; a found pointer refers to the static table and must not
    // be freed.
    return nullptr;
}

std::string strategyNames() {
    std::string names;
    for (const Strategy &s : kStrategies) names += (names.empty() ? "" : ", ") + std::string(s.name);
    return names;
}

} // namespace mill5run
