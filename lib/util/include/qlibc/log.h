/* System-log helpers: every message carries the source file and line. */
#ifndef QLIBC_LOG_H
#define QLIBC_LOG_H

#include <syslog.h>

#define QLOG(level, fmt, ...) \
	syslog((level), "%s:%d " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(,) __VA_ARGS__)

/* "%s(%d): " form used by the lower-level hardware readers. */
#define QLOG_FN(level, fmt, ...) \
	syslog((level), "%s(%d): " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(,) __VA_ARGS__)

/* The error triple as callers append it: "[0x%04X %s:%d]". */
#define QLIBC_ERR_FMT "[0x%04X %s:%d]"
#define QLIBC_ERR_ARGS QLIBCErrorGet(), QLIBCErrorGetFile(), QLIBCErrorGetLine()

#endif
