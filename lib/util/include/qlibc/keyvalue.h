/* Key=value settings files: reading. */
#ifndef QLIBC_KEYVALUE_H
#define QLIBC_KEYVALUE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bit 0 of QLIBCFileGetKeyValue: the last matching line with a value decides. */
#define QLIBC_KV_LAST_MATCH 0x01

/* The live and the default system settings files. */
#define QLIBC_SZF_QUORINFO_CONF "/etc/quorinfo.conf"
#define QLIBC_SZF_QUORINFO_CONF_DEFAULT "/etc.defaults/quorinfo.conf"

/* strlen(value)+1 when found, 0 when absent, -1 on error. buf NULL with len 0 asks the size. */
int QLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int len, int flags);

/* 1 when the value equals expected ignoring case, 0 when not or on error, def when absent. */
int QLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int def);

/* 1 when line (modified in place) is a pair or bare key with exactly key. */
int QLIBCFileLineKeyMatch(char *line, const char *key);

/* 1 when key is "yes" (any case) in /etc.defaults/quorinfo.conf. */
int QLIBCConfKeyIsYes(const char *key);

#ifdef __cplusplus
}
#endif

/* Key=value settings files: writing, key sets, pairs and sections. */

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SzList;
struct SzHash;

/* Line formats of the writers: printf formats taking the key, then the value. */
#define QLIBC_KV_FORMAT_DEFAULT "%s=%s\n"
#define QLIBC_KV_FORMAT_QUOTED "%s=\"%s\"\n"

/* Sets one key (format NULL: default); 1 on success, -1 on failure. */
int QLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);

/* Applies set and remove (may be NULL) in one pass; lines replaced or removed plus
 * pairs appended, or -1. Found keys are removed from the caller's tables. */
int QLIBCFileSetKeys(const char *path, struct SzHash *set, struct SzHash *remove, const char *format);

/* Writes the whole table over path in place; 0 or -1. */
int QLIBCFileSetPair(const char *path, struct SzHash *pairs, const char *format);

/* Writes "[section]" (when given) and the table's pairs to stream; 0 or -1. */
int QLIBCSzHash2File(FILE *stream, const char *section, struct SzHash *pairs, const char *format);

/* 1 when format holds "%s", then "=", then "%s", then a newline (NULL is valid), else 0. */
int QLIBCFileCheckFormat(const char *format);

/* Reads the listed keys (all when keys is NULL or empty) into *hash; its count, or -1. */
int QLIBCFileGetKeys(const char *path, struct SzList *keys, struct SzHash **hash, const char *separator);

/* Reads every pair into *hash; its count, or -1. */
int QLIBCFileGetPair(const char *path, struct SzHash **hash);

/* Pushes every section name onto *names in file order; the list's count, or -1. */
int QLIBCFileEnumSection(const char *path, struct SzList **names);

/* Reads the pairs of the first section of that name into *hash; its count, or -1. */
int QLIBCFileGetSection(const char *path, const char *section, struct SzHash **hash);

/* Copies key's value in section into buf (truncated to len-1); 0, or -1. */
int QLIBCFileGetSectionValue(const char *path, const char *section, const char *key, char *buf, int len);

/* 1 when line (len bytes as read) is a section header, else 0. */
int QLIBCFileIsSectionHeader(const char *line, int len);

/* 1 with the header's name start and length, else 0. */
int QLIBCFileSectionHeaderParse(const char *line, int len, const char **name, int *namelen);

/* 1 with the header's name copied into buf, else 0. */
int QLIBCFileSectionNameGet(const char *line, int len, char *buf, int buflen);

/* 1 when line is the header of section, 0 when not, -1 for NULL arguments. */
int QLIBCFileMatchSection(const char *line, int len, const char *section);

#ifdef __cplusplus
}
#endif

#endif
