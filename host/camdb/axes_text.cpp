// Evaluation of a user tool-axis text: records "x,y,z,i,j,k" separated by
// ';', each a point and a direction.
#include "kelq/CamDb.h"
#include "kelq/Core.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Splits the text at ';', has record() read six numbers from each piece and scales the direction
// to unit length. Pieces of white space alone, empty ones included, are skipped. The rows gather
// in a vector and the output array is allocated only after the last one has passed, so an error
// leaves *n and *axes untouched; on success the caller owns the array.
bool blank(const char *b, const char *e) {
    for (; b < e; ++b)
        if (!std::isspace(static_cast<unsigned char>(*b))) return false;
    return true;
}

// Six finite numbers separated by commas, with nothing else between b and e.
bool record(const char *b, const char *e, double out[6]) {
    const char *p = b;
    for (int k = 0; k < 6; ++k) {
        const char *stop = p;
        while (stop < e && *stop != ',') ++stop;
        if (k < 5 && stop == e) return false;
        // A seventh field or a trailing comma leaves stop short of e and fails the record.
        if (k == 5 && stop != e) return false;
        std::string field(p, stop);
        char *end = nullptr;
        const double v = std::strtod(field.c_str(), &end);
        // White space may surround the number, but an empty field, a unit as in "5mm", nan and an
        // overflow such as 1e999 are refused.
        if (end == field.c_str() || !blank(end, field.c_str() + field.size()) || !std::isfinite(v)) return false;
        out[k] = v;
        p = stop + 1;
    }
    return true;
}

}  // namespace

extern "C" int CmStrEvalAxes(const char *text, int *n, double (**axes)[6]) {
    if (!text || !n || !axes) return CMDB_ERR_BAD_ARG;
    std::vector<double> recs;
    const char *p = text, *end = text + std::strlen(text);
    while (p <= end) {
        const char *stop = p;
        while (stop < end && *stop != ';') ++stop;
        if (!blank(p, stop)) {
            double r[6];
            if (!record(p, stop, r)) return CMDB_ERR_BAD_ARG;
            const double l = std::sqrt(r[3] * r[3] + r[4] * r[4] + r[5] * r[5]);
            // Components near 1e200 are finite but overflow when squared, hence the second test.
            if (!(l > 1e-12) || !std::isfinite(l)) return CMDB_ERR_BAD_ARG;
            for (int k = 3; k < 6; ++k) r[k] /= l;
            recs.insert(recs.end(), r, r + 6);
        }
        p = stop + 1;
    }
    const int count = int(recs.size() / 6);
    double(*out)[6] = nullptr;
    // With no records the call still succeeds, giving a count of 0 and a null array.
    if (count > 0) {
        if (int st = RkMemAlloc(int(sizeof(double) * recs.size()), &out)) return st;
        std::memcpy(out, recs.data(), sizeof(double) * recs.size());
    }
    *n = count;
    *axes = out;
    return 0;
}
