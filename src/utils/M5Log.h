// Statuses, the module's log codes and the two log forms, the exception of
// the throwing entries with its catch-all rule, and the abort polls.
#ifndef MILL5_SRC_UTILS_M5LOG_H
#define MILL5_SRC_UTILS_M5LOG_H

#include "mill5/mill5.h"

#include <exception>
#include <string>

namespace hy {
class LoggingCategory;
}

// The module's log category.
const hy::LoggingCategory &hylog_mill5();

// ---- codes -----------------------------------------------------------------

// Codes of the module catalogue ("Mill5.ALERT"), shared by every strategy.
enum M5ErrCode : int {
    M5ERR_INVALID_INPUT = 1,
    M5ERR_FAILED = 2,
    M5ERR_NO_LEVEL_FRAME = 8,
    M5ERR_NO_MEMORY = 11,
    M5ERR_DRIVE_SECTION = 12,   // surface section or loops could not be computed
    M5ERR_TOOL_LOCATIONS = 13,  // tool locations could not be computed
    M5ERR_PASS_LINK = 14,       // passes could not be joined or linked
    M5ERR_NOT_A_CUT = 16,
    M5ERR_WRONG_TYPE = 17,
    M5ERR_NO_AXIS_THROUGH = 19,
    M5ERR_HOLE_CHECK = 20,      // the host's hole check refused a move
    M5ERR_RULING = 21,            // a drive surface's rulings cannot be oriented
    M5ERR_SURFACE_JUNCTION = 22,  // the ruling direction of a drive surface stays undecided
    M5ERR_CUTTER_DIMENSIONS = 23,
    M5ERR_FLOW_LINES = 24,
    M5ERR_NO_PATH = 25,
    M5ERR_TOOL_REACH = 26,        // the swarf holder lift: the tool length the levels need
    M5ERR_DRIVE_CURVE = 27,
    M5ERR_NO_PASS = 30,
    // Flow lines.
    M5ERR_OPERATION_TYPE = 17,  // a reference operation of a type flow lines cannot be read from
};

// Codes of the host's catalogues that the module's records quote.
enum M5HostCode : int {
    M5TLPRJ_PROFILE_BUILD = 9,   // the tool profile could not be built
    M5TLPRJ_PROFILE_OFFSET = 28, // the tool profile could not be offset
    M5TLPRJ_SHAPE_READ = 29,     // the tool shape could not be read
    M5CAMDB_NO_SHAPE = 697,      // tool shape not found in the CAM database
};


// Each logging source file names its path once; the macros below add the
// line and function of the call.
#define M5_SOURCE(path) static constexpr const char m5SourcePath[] = path

// Catalogues a record's text comes from.
enum M5Catalogue { M5CAT_MILL5 = 0, M5CAT_TLPRJ = 1, M5CAT_CAMDB_MSG = 2 };

// Plain form: one hyLogMessage record of the catalogue text, with an
// optional second text.
void M5LogPlain(const char *path, int line, const char *func, int level, M5Catalogue cat, int code,
                const char *second = nullptr);
// Alert form: a LoggerFactory alert record, made only when the category's
// alert level is on (no catalogue lookup otherwise).
void M5LogAlert(const char *path, int line, const char *func, M5Catalogue cat, int code);
// Text of a code in a catalogue.
const char *M5CatText(M5Catalogue cat, int code);


#define M5_LOG(code) M5LogPlain(m5SourcePath, __LINE__, __func__, 4, M5CAT_MILL5, (code))
// The plain form for a worker whose records carry its entry's name.
#define M5_LOG_AS(func, code) M5LogPlain(m5SourcePath, __LINE__, (func), 4, M5CAT_MILL5, (code))
#define M5_LOG_LEVEL(level, code) M5LogPlain(m5SourcePath, __LINE__, __func__, (level), M5CAT_MILL5, (code))
#define M5_LOG_CAT(cat, code) M5LogPlain(m5SourcePath, __LINE__, __func__, 4, (cat), (code))
#define M5_LOG_CAT2(cat, code, second) M5LogPlain(m5SourcePath, __LINE__, __func__, 4, (cat), (code), (second))
#define M5_ALERT(code) M5LogAlert(m5SourcePath, __LINE__, __func__, M5CAT_MILL5, (code))
#define M5_ALERT_AS(func, code) M5LogAlert(m5SourcePath, __LINE__, (func), M5CAT_MILL5, (code))
#define M5_ALERT_CAT(cat, code) M5LogAlert(m5SourcePath, __LINE__, __func__, (cat), (code))

// ---- exception -----------------------------------------------------------

namespace RK {

class RkExceptionBase : public std::exception {
public:
    RkExceptionBase(const char *file, int line) : line(line), file(file ? file : "") {}
    RkExceptionBase(const RkExceptionBase &) = default;
    ~RkExceptionBase() override = default;

    int line;
    std::string file;
};

class RkException : public RkExceptionBase {
public:
    using RkExceptionBase::RkExceptionBase;
    RkException(const RkException &) = default;
};

} // namespace RK

#define M5_THROW() throw RK::RkException(m5SourcePath, __LINE__)

// The rule of the one catch-all of a throwing function: a status still 0
// becomes -1, any other stays.
inline void M5CatchAll(int &status) {
    if (status == 0) status = M5_CAUGHT;
}

// ---- abort ---------------------------------------------------------------

// Polls the host's user-abort hook: its non-zero answer, else 0.
int M5EscHook();
// Reads the host's abort flag: 3 when set, else 0.
int M5EscFlag();

#endif
