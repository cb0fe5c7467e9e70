/* File and directory utilities: existence tests, marker files, directory listing,
 * pattern matching of lines and names, reading a file's lines. */
#ifndef QLIBC_FILE_H
#define QLIBC_FILE_H

#include "qlibc/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of QLIBCFileEnumDir and QLIBCFileLineMatch. Without PREFIX and SUFFIX the
 * pattern may match anywhere; without DIR and REGULAR both kinds are listed. */
typedef enum QLIBCFileMatchFlag {
	QLIBC_FILE_MATCH_PREFIX = 0x02,	/* pattern at the start of the text */
	QLIBC_FILE_MATCH_SUFFIX = 0x04,	/* pattern at the end (before the last newline) */
	QLIBC_FILE_MATCH_DIR = 0x40,	/* list directories */
	QLIBC_FILE_MATCH_REGULAR = 0x80,	/* list regular files */
	QLIBC_FILE_MATCH_CASE_INSENSITIVE = 0x400,	/* compare upper-cased texts */
} QLIBCFileMatchFlag;

/* 1 if path (links followed) is a regular file, else 0; records nothing. */
int QLIBCFileIsRegular(const char *path);

/* 1 if path is absolute, longer than "/", and a directory (links followed); else 0. */
int QLIBCFileCheckDir(const char *path);

/* 0 when a regular file exists or was created empty, -1 on failure. */
int QLIBCFileTouch(const char *path);

/* Pushes the names of dir's entries (filtered by flags and pattern, which may be
 * NULL) onto *list; the list's item count, or -1. */
int QLIBCFileEnumDir(const char *dir, const char *pattern, SzList **list, int flags);

/* 1 when text matches pattern under flags, 0 when not or on error. */
int QLIBCFileLineMatch(const char *text, const char *pattern, int flags);

/* Pushes path's lines (newline included, in pieces of at most 1023 bytes) onto
 * *list; 0 at end of file, -1 on error. */
int QLIBCFileReadLines(const char *path, SzList **list);

#ifdef __cplusplus
}
#endif

#endif
