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

#endif
