// The operation's tool: the host's tool data from the options, the tool in
// the CAM database, and the library's cutter record and profile.
#ifndef MILL5RUN_TOOL_H
#define MILL5RUN_TOOL_H

#include "options.h"

#include "mill5/records.h"

#include <string>

namespace mill5run {

struct Tool {
    double data[16] = {};  // the host's dimension array
    int id = 0;            // CAM database tool
    M5MillTool rec{};
    M5ToolProfile prof{};

    Tool() = default;
    Tool(const Tool &) = delete;
    Tool &operator=(const Tool &) = delete;
    ~Tool();
    double diameter() const { return data[1]; }
    double cornerRadius() const { return data[3]; }
};

// Builds the tool; false and a message naming the option at fault.
bool makeTool(const Options &opt, Tool &tool, std::string &error);

} // namespace mill5run

#endif
