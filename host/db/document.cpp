// The host's documents: one document is current for the whole process.
#include "kelq/Db.h"

struct OmDocument {
    HyCamPubVars camVars;
};

namespace {
OmDocument g_document;
}

extern "C" {
OmDocument *RgOm = &g_document;
}

HyCamPubVars &HyCamPubVars::get(OmDocument *doc) {
    if (doc) return doc->camVars;
    static HyCamPubVars none;
    none = HyCamPubVars();
    return none;
}
