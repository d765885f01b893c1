/*
 * Turns the command line into an Options record, or into a message that says why it cannot, and
 * holds the help text. parseOptions walks the arguments once from left to right: number options
 * are looked up in kNumbers and tested against their own range, other options have branches of
 * their own, and bare words choose an operation, its pattern or road, or the part. Rules that join
 * several values wait for crossCheck after the walk, so they do not depend on the order of the
 * options. crossCheck reads a NaN field as an option not given, and toNumber keeps a typed NaN
 * out.
 */
#include "options.h"

#include "drive_curves.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace mill5run {

// The strings are also the words --tool accepts, because parseOptions compares its value with the
// name returned for each kind; changing one changes the command line. The switch has no default,
// so a compiler can warn about a new kind left out, and "?" remains for a value outside the listed
// kinds.
const char *toolKindName(ToolKind k) {
    switch (k) {
    case ToolKind::Ball: return "ball";
    case ToolKind::Flat: return "flat";
    case ToolKind::BullNose: return "bull-nose";
    case ToolKind::TaperedBall: return "tapered-ball";
    case ToolKind::TaperedFlat: return "tapered-flat";
    case ToolKind::TaperedBullNose: return "tapered-bull-nose";
    }
    return "?";
}

// The defaults and limits named here are plain text, not taken from kNumbers or crossCheck, so a
// change there has to be made here as well. parseOptions hands the text back in message together
// with Parsed::Help.
std::string usageText() {
    return "usage: mill5run [options] [part]\n"
           "       mill5run [options] flow across|along|spiral [part]\n"
           "       mill5run [options] dcrv axis-map|on-part|on-curve [part]\n"
           "       mill5run [options] engrave [part]\n"
           "       mill5run [options] guide [part]\n"
           "\n"
           "Runs one machining operation on a part the way the host runs it and prints a\n"
           "summary. part: an STL file (ASCII or binary), or a STEP, IGES or BREP file\n"
           "(every face a part surface); none or \"-\": the built-in sample part, a sphere\n"
           "on a plate. Lengths in mm, angles in degrees.\n"
           "\n"
           "  -h, --help               this text\n"
           "  --strategy NAME          plane-cut (default), flow, guide\n"
           "  flow PATTERN             a flow-line operation with the pattern across,\n"
           "                           along or spiral between two guide curves: on the\n"
           "                           built-in hemisphere two meridian arcs (two latitude\n"
           "                           circles for spiral), on a CAD part two opposite\n"
           "                           edges of a face, on an STL part the two passes of a\n"
           "                           plane cut; axes in a cone of 60 degrees about z;\n"
           "                           --step between passes (D/2)\n"
           "  dcrv ROAD                a drive-curve operation along the curves of a CAD\n"
           "                           file's faces: face2.brep of the OpenCASCADE samples\n"
           "                           scaled and placed over the part, or a CAD part's\n"
           "                           own faces; ROAD axis-map (the curves' own axes,\n"
           "                           leaning 10 degrees in over the part's middle, mapped\n"
           "                           onto the part), on-part (the curves laid on the part\n"
           "                           from above) or on-curve (the tool on the curve,\n"
           "                           lowered onto the part); axes in a cone of 0.6 rad\n"
           "                           about z; written in depth levels\n"
           "  engrave                  surface engraving along the drive curves of dcrv:\n"
           "                           the tool on each curve, lowered onto the part from\n"
           "                           above, its axis on +z; written as three-axis cuts,\n"
           "                           arcs fitted, not linked\n"
           "  --curves FILE            dcrv, engrave: the CAD file of the curves, used as\n"
           "                           it lies\n"
           "  --curve-scale S          dcrv, engrave: scale of the curves placed over the\n"
           "                           part (0.5)\n"
           "  --levels N               dcrv: depth levels from the passes' bottom up to\n"
           "                           the part's top (3; 1: the passes as they are);\n"
           "                           engrave: levels between the passes' bottom and\n"
           "                           top (1: the passes as they are)\n"
           "  --stack-step S           engrave: the N levels are copies of the passes,\n"
           "                           each S above the one before\n"
           "  guide                    a guide-surface operation: iso-parametric passes\n"
           "                           over one face of a CAD part (--guide-face N, the\n"
           "                           first by default) lowered onto the whole part;\n"
           "                           without a part the built-in trimmed square with a\n"
           "                           round hole; axes in a cone of 60 degrees about the\n"
           "                           face's normal; --step (face extent / 40, at least\n"
           "                           0.5) or --scallop between passes\n"
           "  --guide-face N           the guide face of the CAD part, from 0 (0)\n"
           "\n"
           "Tool:\n"
           "  --tool KIND              ball (default), flat, bull-nose, tapered-ball,\n"
           "                           tapered-flat, tapered-bull-nose\n"
           "  --diameter D             diameter at the tip plane (10)\n"
           "  --corner-radius R        corner radius of the bull-nose forms (D/4)\n"
           "  --taper-angle A          flank angle from the axis, tapered forms (5)\n"
           "  --length L               length of the cutter (40)\n"
           "  --taper-length L         length of the tapered flank (0: up to the top)\n"
           "  --shank-diameter D       (the tool diameter)\n"
           "  --shank-length L         (30)\n"
           "\n"
           "Cutting:\n"
           "  --tol T                  tolerance (0.01)\n"
           "  --step S                 distance between the planes (part width / 40,\n"
           "                           at least 0.5)\n"
           "  --scallop H              or the scallop height left between them\n"
           "  --angle A                drive direction from x in the plan, 0 <= A < 180\n"
           "                           (default: along y)\n"
           "  --one-way | --zigzag     every pass the same way, or back and forth (default)\n"
           "\n"
           "Leads and links (defaults scale with the tool diameter D):\n"
           "  --lead-radius R          arc of the approach and retract leads (0.3 D)\n"
           "  --lead-length L          straight part of the leads (0.2 D)\n"
           "  --clearance C            clearance height of free moves (0.5 D)\n"
           "  --retract R              retract distance (0.2 D)\n"
           "  --link-distance L        passes closer than L are linked along the part,\n"
           "                           others by a lifted link (D)\n"
           "\n"
           "Output:\n"
           "  -o, --output FILE        write the operation's cuts in travel order as CL\n"
           "                           (nothing is written without it)\n"
           "  --format host|apt        CL form: the host's CL text (default) or APT-style\n"
           "  --feed F                 feed rate of the APT form, mm/min (1000)\n"
           "  --svg FILE               picture of the path: plan and two side views\n"
           "  --drive-curves [FILE]    also build the drive curves of FILE's faces (STEP,\n"
           "                           IGES or BREP) for the tool and report them; without\n"
           "                           FILE those of face2.brep of the OpenCASCADE samples,\n"
           "                           placed over the part\n"
           "  --no-check               leave out the gouge and gap check\n"
           "  --no-progress            no progress lines on stderr\n"
           "\n"
           "Exit status: 0 ok, 1 bad options, unreadable part or a failed step, 2 a gouge\n"
           "or a gap between cuts, 130 stopped by Ctrl-C.\n";
}

namespace {

// A file name with the extension of a CAD file the part loader reads.
bool isCadFile(const std::string &name) {
    // The last dot decides: "part.step.stl" has the extension "stl" and is not a CAD file. A name
    // with no dot fails, and so does one that begins with a dash, which is left to be read as the
    // next option.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || name.rfind('-', 0) == 0) return false;
    std::string ext = name.substr(dot + 1);
    // std::tolower is undefined for negative values other than EOF, and a plain char can be
    // negative for bytes above 127, hence the cast. Lower case lets "Part.STEP" match.
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char *e : {"step", "stp", "iges", "igs", "brep", "brp"})
        if (ext == e) return true;
    return false;
}

// A number that is all of the text and finite.
bool toNumber(const std::string &text, double &v) {
    // An empty text needs its own test: strtod would convert nothing and leave end on the
    // terminating zero, which the test below would take for a complete number with the value 0.
    if (text.empty()) return false;
    char *end = nullptr;
    v = std::strtod(text.c_str(), &end);
    // "10mm" fails because end stops at the "m". "nan", "inf" and an overflowing "1e999" are read
    // to the end by strtod but are not finite. v has been written even when the result is false,
    // so callers must test the result first.
    return end && *end == '\0' && std::isfinite(v);
}

// The range one number must keep by itself, tested while the arguments are read. Any still means
// finite, since toNumber runs first; --angle uses it and gets its real limits in crossCheck.
enum class Range { Positive, NonNegative, Any };

// One row ties an option name to the field it fills and the range it must keep, so a plain number
// option needs no branch of its own in parseOptions.
struct NumberOption {
    const char *name;
    // A pointer to member, applied as opt.*(num->field). It can point only to double fields, which
    // is why counts such as levels and guideFace are doubles too and crossCheck has to test that
    // they are whole.
    double Options::*field;
    Range range;
};

// Searched from top to bottom for each argument, with the name already cut at "=". A new row is
// enough to have an option read and range-checked; its help text and its rules with other options
// are added separately.
const NumberOption kNumbers[] = {
    {"--diameter", &Options::diameter, Range::Positive},
    {"--corner-radius", &Options::cornerRadius, Range::Positive},
    {"--taper-angle", &Options::taperAngleDeg, Range::Positive},
    {"--length", &Options::length, Range::Positive},
    {"--taper-length", &Options::taperLength, Range::NonNegative},
    {"--shank-diameter", &Options::shankDiameter, Range::Positive},
    {"--shank-length", &Options::shankLength, Range::NonNegative},
    {"--tol", &Options::tol, Range::Positive},
    {"--step", &Options::step, Range::Positive},
    {"--scallop", &Options::scallop, Range::Positive},
    {"--angle", &Options::angleDeg, Range::Any},
    {"--lead-radius", &Options::leadRadius, Range::NonNegative},
    {"--lead-length", &Options::leadLength, Range::NonNegative},
    {"--clearance", &Options::clearance, Range::Positive},
    {"--retract", &Options::retract, Range::NonNegative},
    {"--link-distance", &Options::linkDistance, Range::NonNegative},
    {"--feed", &Options::feed, Range::Positive},
    {"--curve-scale", &Options::curveScale, Range::Positive},
    {"--levels", &Options::levels, Range::Positive},
    {"--stack-step", &Options::stackStep, Range::Positive},
    {"--guide-face", &Options::guideFace, Range::NonNegative},
};

// Returns false so that a check can set the message and leave in one statement. The lambdas in
// parseOptions use it the same way.
bool fail(std::string &message, const std::string &text) {
    message = text;
    return false;
}

// Checks that need more than one value.
bool crossCheck(const Options &o, std::string &message) {
    // The tests run in order and the first that fails sets the message, so one problem is reported
    // at a time. Each relies on the single-value ranges of kNumbers having been applied before.
    const bool tapered = o.tool == ToolKind::TaperedBall || o.tool == ToolKind::TaperedFlat ||
                         o.tool == ToolKind::TaperedBullNose;
    const bool bull = o.tool == ToolKind::BullNose || o.tool == ToolKind::TaperedBullNose;
    if (!std::isnan(o.cornerRadius) && !bull)
        return fail(message, std::string("--corner-radius: a ") + toolKindName(o.tool) +
                                 " tool has no corner radius to choose (use a bull-nose form)");
    if (!std::isnan(o.taperAngleDeg) && !tapered)
        return fail(message, std::string("--taper-angle: a ") + toolKindName(o.tool) +
                                 " tool has no taper (use a tapered form)");
    // With the Positive range from kNumbers this leaves angles above 0 and below 45; 45 itself is
    // refused.
    if (!std::isnan(o.taperAngleDeg) && !(o.taperAngleDeg < 45))
        return fail(message, "--taper-angle: must be below 45 degrees");
    // With a diameter of 10 the limit is 5: a radius of 4.9 passes and 5 is refused, because the
    // two corner arcs would then meet at the axis and leave no flat.
    if (o.tool == ToolKind::BullNose && !std::isnan(o.cornerRadius) && !(o.cornerRadius < o.diameter / 2))
        return fail(message, "--corner-radius: must be below half the diameter (" + std::to_string(o.diameter / 2) +
                                 "); a corner of half the diameter is a ball tool");
    // The number is kept as a double, so 2.5 has to be refused here. Negative values were already
    // refused by the NonNegative range.
    if (o.guideFace != std::floor(o.guideFace) || o.guideFace > 1e6)
        return fail(message, "--guide-face: a face number, 0 for the first face");
    // The test looks at the value, not at whether the option was typed, so an explicit
    // --guide-face 0 passes with every strategy.
    if (o.guideFace != 0 && o.strategy != "guide")
        return fail(message, "--guide-face: only the guide-surface operation (guide) has a guide face");
    if (o.strategy == "flow" && !std::isnan(o.scallop))
        return fail(message, "--scallop: the flow patterns take a step (--step)");
    if (!std::isnan(o.step) && !std::isnan(o.scallop))
        return fail(message, "--step and --scallop: give one of them");
    // A half turn covers every direction of a line in the plan, as 180 would give the same line as
    // 0. Hence 0 is allowed and 180 is not.
    if (!std::isnan(o.angleDeg) && !(o.angleDeg >= 0 && o.angleDeg < 180))
        return fail(message, "--angle: must be at least 0 and below 180 degrees");
    const bool dcrv = o.strategy == "dcrv", engrave = o.strategy == "engrave";
    // The message names the first offending option, so the conditional below must test the fields
    // in the same order as this condition, with --levels as the remaining case.
    if (!dcrv && !engrave && (!o.curvesFile.empty() || !std::isnan(o.curveScale) || !std::isnan(o.levels)))
        return fail(message, std::string(!o.curvesFile.empty() ? "--curves" : !std::isnan(o.curveScale) ? "--curve-scale"
                                                                                                  : "--levels") +
                                 ": only the drive-curve and engraving operations (dcrv ROAD, engrave) read it");
    if (!engrave && !std::isnan(o.stackStep))
        return fail(message, "--stack-step: only the engraving operation (engrave) reads it");
    // Written as a negated comparison so that a missing --levels, which is NaN, fails as well as
    // --levels 1. A value such as 1.5 gets past this test and is stopped by the whole-number test
    // further down.
    if (engrave && !std::isnan(o.stackStep) && !(o.levels > 1))
        return fail(message, "--stack-step: stacks copies of more than one level (give --levels N)");
    if (dcrv && o.dcrvRoad != "axis-map" && o.dcrvRoad != "on-part" && o.dcrvRoad != "on-curve")
        return fail(message, "dcrv: unknown road \"" + o.dcrvRoad + "\" (axis-map, on-part, on-curve)");
    // Only --one-way is refused here; --zigzag sets oneWay to false and passes. As above, the
    // chain of conditionals must keep the order of this test, since its last branch stands for
    // --one-way.
    if ((dcrv || engrave) && (!std::isnan(o.step) || !std::isnan(o.scallop) || !std::isnan(o.angleDeg) || o.oneWay))
        return fail(message, std::string(!std::isnan(o.step) ? "--step" : !std::isnan(o.scallop) ? "--scallop"
                                         : !std::isnan(o.angleDeg)                          ? "--angle"
                                                                                            : "--one-way") +
                                 ": the drive-curve and engraving operations follow their curves (no planes to set)");
    // The lower limit comes from two tests together: kNumbers demands a value above 0, and a whole
    // number above 0 is at least 1. So 0.5 fails here because its floor is 0.
    if (!std::isnan(o.levels) && !(o.levels == std::floor(o.levels) && o.levels <= 1000))
        return fail(message, "--levels: a whole number of levels from 1 to 1000");
    if (!std::isnan(o.curveScale) && !o.curvesFile.empty())
        return fail(message, "--curve-scale: the curves of --curves are used as they lie");
    // An empty output name means that no CL file is written. Only the APT form is refused without
    // one; --format host equals the default and passes.
    if (o.format == ClFormat::Apt && o.output.empty())
        return fail(message, "--format: no CL file to write (give -o FILE)");
    return true;
}

} // namespace

// Fields are overwritten only when an argument names them, so opt must arrive holding its
// defaults. After Error opt may be partly filled and message gives the reason; after Help message
// is the usage text; after Run message is left as it was.
Parsed parseOptions(int argc, const char *const *argv, Options &opt, std::string &message) {
    // The two Next flags say that the coming bare word belongs to flow or dcrv. They outlast
    // options in between, so "flow --step 2 across" still takes "across" as the pattern.
    bool havePart = false, flowNext = false, dcrvNext = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        // Kept apart from value because an empty value can be given on purpose: "--svg=" must be
        // reported as an empty name and must not take the next argument instead.
        bool inlineValue = false;
        // Only long options are split at "=". "-o=a.cl" stays whole and ends as an unknown option.
        if (arg.rfind("--", 0) == 0) {
            // The first "=" splits, so "--output=a=b.cl" names the file "a=b.cl".
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                inlineValue = true;
            }
        }
        // The value of an option that takes one.
        auto takeValue = [&](std::string &out) {
            // An inline value wins and leaves i alone, so the next argument is still read by
            // itself.
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) return fail(message, arg + ": a value is missing");
            // i is captured by reference, so the loop skips the value just taken. A leading dash
            // is not treated specially: "--angle -5" is read as -5 and refused later for its
            // range, and "-o --svg" names a file "--svg".
            out = argv[++i];
            return true;
        };
        auto flag = [&]() {
            // Keeps "--one-way=0" from being read as switching the option on.
            if (inlineValue) return fail(message, arg + ": takes no value");
            return true;
        };

        // Help ends the walk at once, so mistakes further right are not reported, while one
        // further left has already returned Error.
        if (arg == "-h" || arg == "--help") {
            message = usageText();
            return Parsed::Help;
        }
        const NumberOption *num = nullptr;
        for (const NumberOption &n : kNumbers)
            if (arg == n.name) num = &n;
        if (num) {
            std::string text;
            if (!takeValue(text)) return Parsed::Error;
            double v = 0;
            if (!toNumber(text, v)) {
                message = arg + ": \"" + text + "\" is not a finite number";
                return Parsed::Error;
            }
            // Zero is refused here, while a NonNegative option such as --retract accepts it.
            if (num->range == Range::Positive && !(v > 0)) {
                message = arg + ": must be above 0 (got " + text + ")";
                return Parsed::Error;
            }
            if (num->range == Range::NonNegative && !(v >= 0)) {
                message = arg + ": must not be negative (got " + text + ")";
                return Parsed::Error;
            }
            // An option given twice simply overwrites its field, so the last one counts.
            opt.*(num->field) = v;
            continue;
        }
        std::string text;
        if (arg == "--tool") {
            if (!takeValue(text)) return Parsed::Error;
            bool known = false;
            // The kinds are listed by hand, so a new ToolKind must be added here as well as in
            // toolKindName before --tool can select it.
            for (ToolKind k : {ToolKind::Ball, ToolKind::Flat, ToolKind::BullNose, ToolKind::TaperedBall,
                               ToolKind::TaperedFlat, ToolKind::TaperedBullNose})
                if (text == toolKindName(k)) opt.tool = k, known = true;
            if (!known) {
                message = "--tool: unknown tool \"" + text +
                          "\" (ball, flat, bull-nose, tapered-ball, tapered-flat, tapered-bull-nose)";
                return Parsed::Error;
            }
        } else if (arg == "--strategy") {
            if (!takeValue(text)) return Parsed::Error;
            // Setting the strategy this way expects no further word, unlike the bare words flow
            // and dcrv, which each wait for a pattern or a road.
            opt.strategy = text;
        } else if (arg == "-o" || arg == "--output") {
            if (!takeValue(text)) return Parsed::Error;
            // An empty name has to be refused because crossCheck reads an empty output as no file
            // asked for.
            if (text.empty()) {
                message = arg + ": the file name is empty";
                return Parsed::Error;
            }
            opt.output = text;
        } else if (arg == "--format") {
            if (!takeValue(text)) return Parsed::Error;
            if (text == "host") opt.format = ClFormat::Host;
            else if (text == "apt") opt.format = ClFormat::Apt;
            else {
                message = "--format: unknown CL form \"" + text + "\" (host, apt)";
                return Parsed::Error;
            }
        } else if (arg == "--drive-curves") {
            // The file is the next argument when that names a CAD file;
            // without one, the default file placed over the part.
            if (inlineValue) {
                // An inline name is taken whatever its extension; isCadFile judges only a separate
                // argument.
                text = value;
            } else if (i + 1 < argc && isCadFile(argv[i + 1])) {
                // A CAD name right after the option is therefore the curves, not the part: in
                // "--drive-curves a.step" the part remains unset, while in "--drive-curves a.stl"
                // the file a.stl is read next as the part.
                text = argv[++i];
            } else {
                text = defaultDriveCurvesFile();
                // Marks that the curves come from the default file and are to be placed over the
                // part, which a named file does not ask for.
                opt.driveCurvesOverPart = true;
            }
            if (text.empty()) {
                message = "--drive-curves: the file name is empty";
                return Parsed::Error;
            }
            opt.driveCurves = text;
        } else if (arg == "--curves") {
            if (!takeValue(text)) return Parsed::Error;
            if (text.empty()) {
                message = "--curves: the file name is empty";
                return Parsed::Error;
            }
            opt.curvesFile = text;
        } else if (arg == "--svg") {
            if (!takeValue(text)) return Parsed::Error;
            if (text.empty()) {
                message = "--svg: the file name is empty";
                return Parsed::Error;
            }
            opt.svg = text;
        } else if (arg == "--one-way" || arg == "--zigzag") {
            if (!flag()) return Parsed::Error;
            // Both options write the same field, so the later of the two decides.
            opt.oneWay = arg == "--one-way";
        } else if (arg == "--no-check") {
            if (!flag()) return Parsed::Error;
            opt.check = false;
        } else if (arg == "--no-progress") {
            if (!flag()) return Parsed::Error;
            opt.progress = false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not get here because of the length test; it goes on to the bare
            // words, where it can stand for the sample part.
            message = arg + ": unknown option (see --help)";
            return Parsed::Error;
        } else if (!havePart && !flowNext && !dcrvNext && opt.strategy != "flow" && arg == "flow") {
            // mill5run flow across|along|spiral [part]
            opt.strategy = "flow";
            // A word names an operation only before the part, and only when it is not the current
            // strategy already. In "flow across flow" the second "flow" is therefore a part file
            // of that name.
            flowNext = true;
        } else if (!havePart && !flowNext && !dcrvNext && opt.strategy != "guide" && arg == "guide") {
            // mill5run guide [part]
            opt.strategy = "guide";
        } else if (flowNext) {
            // This branch stands before the ones for dcrv and engrave, so whatever bare word
            // follows flow becomes its pattern.
            opt.flowPattern = arg;
            flowNext = false;
        } else if (!havePart && !dcrvNext && opt.strategy != "dcrv" && arg == "dcrv") {
            // mill5run dcrv axis-map|on-part|on-curve [part]
            opt.strategy = "dcrv";
            dcrvNext = true;
        } else if (dcrvNext) {
            // The road is stored as typed and crossCheck compares it with the three known names,
            // so "dcrv part.stl" is reported as an unknown road.
            opt.dcrvRoad = arg;
            dcrvNext = false;
        } else if (!havePart && !dcrvNext && opt.strategy != "engrave" && arg == "engrave") {
            // mill5run engrave [part]
            opt.strategy = "engrave";
        } else {
            // havePart is needed besides opt.part, because "-" counts as a part yet leaves the
            // name empty; "- a.stl" is refused as two parts.
            if (havePart) {
                message = "\"" + arg + "\": one part only (the part is \"" + opt.part + "\")";
                return Parsed::Error;
            }
            havePart = true;
            // An empty name stands for the built-in sample, the same as giving no part.
            opt.part = arg == "-" ? std::string() : arg;
        }
    }
    // The arguments ran out while flow was still waiting for its word. Both of these tests come
    // before crossCheck so that the message names the missing word.
    if (flowNext) {
        message = "flow: the pattern is missing (across, along or spiral)";
        return Parsed::Error;
    }
    if (dcrvNext) {
        message = "dcrv: the road is missing (axis-map, on-part or on-curve)";
        return Parsed::Error;
    }
    // Runs last because its rules compare options that may come in any order, such as
    // --corner-radius ahead of --tool.
    if (!crossCheck(opt, message)) return Parsed::Error;
    return Parsed::Run;
}

} // namespace mill5run
