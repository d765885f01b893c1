// The two forms of the module's log records.
#include "utils/M5Log.h"
#include "mill5/mill5.h"

#include "kelq/CamDb.h"
#include "kelq/Core.h"
#include "kelq/logging.h"
#include "kelq/tlprj.h"

// Looks up the text of a code in one of three catalogues and writes it under the module's log
// category, as a plain or an alert record. The category is built on first use and shared by both
// forms.
const hy::LoggingCategory &hylog_mill5() {
    static const hy::LoggingCategory category("hylog_mill5");
    return category;
}

const char *M5CatText(M5Catalogue cat, int code) {
    switch (cat) {
    case M5CAT_TLPRJ: return RkErrMsg(RkTlprjErrID(), code);
    case M5CAT_CAMDB_MSG: return RkMsg(RkCamDbMsgID(), code);
    case M5CAT_MILL5: break;
    }
    // A catalogue value outside the enum also ends here, with the module's own texts.
    return RkErrMsg(RkMill5ErrID(), code);
}

void M5LogPlain(const char *path, int line, const char *func, int level, M5Catalogue cat, int code,
                const char *second) {
    // The catalogue text is data, never a format.
    const char *text = M5CatText(cat, code);
    // A null second text needs its own format, because %s must not receive a null pointer.
    if (second)
        hyLogMessage(hylog_mill5().name(), path, line, func, level, "%s (%s)", text, second);
    else
        hyLogMessage(hylog_mill5().name(), path, line, func, level, "%s", text);
}

void M5LogAlert(const char *path, int line, const char *func, M5Catalogue cat, int code) {
    const hy::LoggingCategory &category = hylog_mill5();
    if (!category.isAlertEnabled()) return;
    hy::LoggerFactory factory(path, line, func, category.name());
    factory.alert() << M5CatText(cat, code);
}
