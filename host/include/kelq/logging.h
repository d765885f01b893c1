/* logging: the host's log. Records go to an in-memory store (read through
 * kelq/testing/logging.h) and, when echo is on, to stderr. */
#ifndef KELQ_LOGGING_H
#define KELQ_LOGGING_H

#ifdef __cplusplus
extern "C" {
#endif

/* Log levels. */
enum { HY_LEVEL_DEBUG = 1, HY_LEVEL_INFO = 2, HY_LEVEL_WARNING = 3, HY_LEVEL_ERROR = 4, HY_LEVEL_ALERT = 5 };

/* One record of `category` from `path`:`line` in `func`, text formatted
 * from `fmt`. Returns 0. */
int hyLogMessage(const char *category, const char *path, int line, const char *func, int level,
                 const char *fmt, ...) __attribute__((format(printf, 6, 7)));

#ifdef __cplusplus
}

#include <string>

namespace hy {

/* A named category. Its alert level is switched by name (see the testing
 * header); categories are enabled by default. */
class LoggingCategory {
public:
    explicit LoggingCategory(const char *name);
    const char *name() const;
    bool isAlertEnabled() const;

private:
    std::string name_;
};

/* Collects one record; its destructor writes it. */
class Logger {
public:
    Logger(const char *path, int line, const char *func, const char *category, int level);
    Logger(Logger &&other) noexcept;
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;
    ~Logger();
    Logger &operator<<(const char *text);
    Logger &operator<<(int value);
    Logger &operator<<(double value);

private:
    std::string path_, func_, category_, text_;
    int line_;
    int level_;
    bool live_;
};

/* Makes loggers for one source position. */
class LoggerFactory {
public:
    LoggerFactory(const char *path, int line, const char *func, const char *category);
    Logger alert() const;

private:
    std::string path_, func_, category_;
    int line_;
};

} // namespace hy
#endif

#endif
