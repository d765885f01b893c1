#include "runner.h"

#include "kelq/Core.h"

namespace mill5run {

RunResult::~RunResult() { RkMemFree(&ids); }

namespace {
const Strategy kStrategies[] = {
    {"plane-cut", runPlaneCut, kelq::Sample::SphereOnPlate},
    {"flow", runFlow, kelq::Sample::Hemisphere},
};
} // namespace

const Strategy *findStrategy(const std::string &name) {
    for (const Strategy &s : kStrategies)
        if (name == s.name) return &s;
    return nullptr;
}

std::string strategyNames() {
    std::string names;
    for (const Strategy &s : kStrategies) names += (names.empty() ? "" : ", ") + std::string(s.name);
    return names;
}

} // namespace mill5run
