/* Test and driver interface of the host log. */
#ifndef KELQ_TESTING_LOGGING_H
#define KELQ_TESTING_LOGGING_H

#ifdef __cplusplus
#include <string>
#include <vector>

namespace hy {

struct LogRecord {
    std::string category, path, func, text;
    int line;
    int level;
    bool alertForm;  /* written through LoggerFactory::alert */
};

std::vector<LogRecord> logRecords();
void clearLogRecords();
/* Switches the alert level of a category by name. */
void setAlertEnabled(const char *category, bool enabled);
/* Echo every record to stderr as it is written. */
void setLogEcho(bool on);

} // namespace hy
#endif

#endif
