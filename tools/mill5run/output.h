// Writers of an operation's results: the CL file in the host's form or in
// an APT-style form, and a picture of the path.
#ifndef MILL5RUN_OUTPUT_H
#define MILL5RUN_OUTPUT_H

#include "options.h"
#include "part.h"
#include "tool.h"

#include <string>

namespace mill5run {

// Kinds of moves, from the move code a cut was written with.
enum class MoveKind { Cut, Lead, Link, Free };
MoveKind moveKind(double code);

// The cuts of `ids` in travel order. false and a message when the file
// cannot be written.
bool writeCl(const std::string &path, const Options &opt, const Tool &tool, const std::string &partName,
             const int *ids, int n, std::string &error);

// Plan (x, y) and two side views (x, z and y, z) of the cuts of `ids` with
// the part's box, each kind of move in its own colour.
bool writeSvg(const std::string &path, const Part &part, const int *ids, int n, std::string &error);

} // namespace mill5run

#endif
