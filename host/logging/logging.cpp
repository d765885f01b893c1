// The host log: records kept in memory, optionally echoed to stderr.
#include "kelq/logging.h"
#include "kelq/testing/logging.h"

#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// Log calls from the C entry point and from Logger objects end in write, which appends one record
// to the vector held here; readers get a copy of it. A Logger collects its text through the <<
// operators and is written when it is destroyed. The switched-off alert categories affect
// isAlertEnabled alone: a record is stored whether or not its category is on.
std::vector<hy::LogRecord> &store() {
    static std::vector<hy::LogRecord> s;
    return s;
}
// Holds the names that are switched off, so a category nobody has named counts as enabled.
std::set<std::string> &alertOff() {
    static std::set<std::string> s;
    return s;
}
bool g_echo = false;

const char *orEmpty(const char *s) { return s ? s : ""; }

void write(hy::LogRecord rec) {
    // The echo has to come before the push, which moves the strings out of rec.
    if (g_echo)
        std::fprintf(stderr, "[%s] %s:%d %s (level %d): %s\n", rec.category.c_str(), rec.path.c_str(), rec.line,
                     rec.func.c_str(), rec.level, rec.text.c_str());
    store().push_back(std::move(rec));
}

} // namespace

extern "C" int hyLogMessage(const char *category, const char *path, int line, const char *func, int level,
                            const char *fmt, ...) {
    char buf[2048];
    buf[0] = '\0';
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        // Text beyond 2047 characters is cut off, and the result stays terminated.
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
    }
    write(hy::LogRecord{orEmpty(category), orEmpty(path), orEmpty(func), buf, line, level, false});
    return 0;
}

namespace hy {

LoggingCategory::LoggingCategory(const char *name) : name_(orEmpty(name)) {}
const char *LoggingCategory::name() const { return name_.c_str(); }
bool LoggingCategory::isAlertEnabled() const { return alertOff().count(name_) == 0; }

Logger::Logger(const char *path, int line, const char *func, const char *category, int level)
    : path_(orEmpty(path)), func_(orEmpty(func)), category_(orEmpty(category)), line_(line), level_(level),
      live_(true) {}

Logger::Logger(Logger &&o) noexcept
    : path_(std::move(o.path_)), func_(std::move(o.func_)), category_(std::move(o.category_)),
      text_(std::move(o.text_)), line_(o.line_), level_(o.level_), live_(o.live_) {
    // The moved-from logger must not write a second record when it is destroyed.
    o.live_ = false;
}

Logger::~Logger() {
    if (live_) write(LogRecord{category_, path_, func_, text_, line_, level_, true});
}

Logger &Logger::operator<<(const char *text) {
    text_ += orEmpty(text);
    return *this;
}
Logger &Logger::operator<<(int value) {
    text_ += std::to_string(value);
    return *this;
}
Logger &Logger::operator<<(double value) {
    char buf[64];
    // Seventeen significant digits let a double be read back unchanged; 0.1 appears as
    // 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", value);
    text_ += buf;
    return *this;
}

LoggerFactory::LoggerFactory(const char *path, int line, const char *func, const char *category)
    : path_(orEmpty(path)), func_(orEmpty(func)), category_(orEmpty(category)), line_(line) {}

Logger LoggerFactory::alert() const {
    return Logger(path_.c_str(), line_, func_.c_str(), category_.c_str(), HY_LEVEL_ALERT);
}

std::vector<LogRecord> logRecords() { return store(); }
void clearLogRecords() { store().clear(); }
void setAlertEnabled(const char *category, bool enabled) {
    if (enabled)
        alertOff().erase(orEmpty(category));
    else
        alertOff().insert(orEmpty(category));
}
void setLogEcho(bool on) { g_echo = on; }

} // namespace hy
