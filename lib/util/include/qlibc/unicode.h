/* Unicode comparison and upper-casing of UTF-8 and UTF-16 text. */
#ifndef QLIBC_UNICODE_H
#define QLIBC_UNICODE_H

#include <unicode/ucol.h>
#include <unicode/utypes.h>

#ifdef __cplusplus
extern "C" {
#endif

/* -1, 0 or 1 as a sorts before, equal to or after b ignoring case; -2 on error. */
int QLIBCUnicodeUtf8StrCaseCmp(const char *a, const char *b);

/*
 * Upper-cases UTF-8 src into dst; the result's byte length, or -1. A result
 * that does not fit below dstlen leaves dst empty; dst NULL with dstlen 0
 * asks for the length.
 */
int QLIBCUnicodeUtf8StrUpper(const char *src, char *dst, int dstlen);

/*
 * Upper-cases src into *buf (malloc'd, capacity code units); grows *buf when
 * the result does not fit. Length in code units, or -1.
 */
int QLIBCUnicodeUtf16StrUpper(const UChar *src, UChar **buf, int capacity);

/* The process-wide root-locale collator, opened on first use and kept; NULL on failure. */
UCollator *QLIBCUnicodeOpenCollator(void);

#ifdef __cplusplus
}
#endif

#endif
