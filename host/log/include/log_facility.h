/**
 * @file log_facility.h
 * @brief The switch daemon's log facility, as our libraries call it (libhostlog).
 */
#ifndef LOG_FACILITY_H
#define LOG_FACILITY_H

#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup hostlog libhostlog
 * @brief The host's log facility: three symbols libpoll and libmockra leave for the process to provide.
 *
 * In production `_log_log`, `_log_datestamp` and `_min_log_level` belong to the
 * daemon that loads our libraries; the libraries leave them undefined.
 * libhostlog is our own stand-in, for tests, our tools, and any other program
 * that uses libpoll (see @ref libpoll_outside).
 *
 * Call convention (fixed: every caller and every stand-in follows it):
 *
 *     if (_min_log_level >= level)
 *         _log_log(level, fmt, sizeof(fmt), _log_datestamp(), file, __LINE__, ...);
 *
 * - a line of level L is produced only when _min_log_level >= L; the caller
 *   tests this itself, before evaluating any argument;
 * - fmt is a string literal beginning with "%s %s:%d " (date stamp, base name of
 *   the calling source file, line of the call) followed by the level's name and
 *   the message, e.g. "%s %s:%d WARN retrying... select failed: %s\n";
 * - fmt_size is the size of fmt including its terminating zero byte;
 * - the result of _log_log is not used.
 *
 * LOG_FACILITY_LOG() writes exactly this call.
 * @{
 */

/** @brief Marks a function or variable exported by libhostlog. */
#define HOSTLOG_API __attribute__((visibility("default")))

/** @brief Level of critical lines (the most severe). */
#define LOG_LEVEL_CRIT 0
/** @brief Level of error lines. */
#define LOG_LEVEL_ERR 1
/** @brief Level of warnings. */
#define LOG_LEVEL_WARN 2
/** @brief Level of information lines. */
#define LOG_LEVEL_INFO 3
/** @brief Level of debug lines. */
#define LOG_LEVEL_DEBUG 4

/** @brief Lines above this level are not produced.  The stand-in starts at LOG_LEVEL_WARN. */
HOSTLOG_API extern int _min_log_level;

/** @brief Writes one line: fmt (fmt_size bytes with its terminator) formatted with the arguments that
 *  follow.  The stand-in writes it to standard error or to the stream chosen with
 *  log_facility_set_stream().
 *  @return the characters written (callers do not use it). */
HOSTLOG_API int _log_log(int level, const char *fmt, int fmt_size, ...)
    __attribute__((format(printf, 2, 4)));

/** @brief Current time as text for the first field of a line.  The text lives in a per-thread
 *  buffer, valid until the thread's next call. */
HOSTLOG_API const char *_log_datestamp(void);

/** @brief Stand-in only (the daemon has no such call): sends later lines to stream, or back to
 *  standard error when stream is null.  The caller keeps ownership of the stream. */
HOSTLOG_API void log_facility_set_stream(FILE *stream);

#if defined(__FILE_NAME__)
/** @brief Base name of the source file for the second field of a line. */
#define LOG_FACILITY_FILE __FILE_NAME__
#else
static inline const char *log_facility_base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}
#define LOG_FACILITY_FILE log_facility_base_name(__FILE__)
#endif

/** @brief Logs one line at level with date stamp, file base name and line in front:
 *  `LOG_FACILITY_LOG(LOG_LEVEL_WARN, "WARN retrying... select failed: %s\n", text);`
 *  fmt must be a string literal followed by at least one argument; the arguments are evaluated
 *  only when the line is produced. */
#define LOG_FACILITY_LOG(level, fmt, ...)                                                   \
    do {                                                                                    \
        if (_min_log_level >= (level))                                                      \
            (void)_log_log((level), "%s %s:%d " fmt, (int)sizeof("%s %s:%d " fmt),          \
                           _log_datestamp(), LOG_FACILITY_FILE, __LINE__, __VA_ARGS__);     \
    } while (0)

/** @} */

#ifdef __cplusplus
}
#endif

#endif
