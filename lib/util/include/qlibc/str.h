/* String helpers shared across the libraries. */
#ifndef QLIBC_STR_H
#define QLIBC_STR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Next non-empty token of *cursor (strsep semantics), or NULL. */
char *QLIBCStrSepNonEmpty(char **cursor, const char *delimiters);

/* Trims blanks and one pair of enclosing double quotes; dst NULL or src means in place. */
int QLIBCStrTrimSpace(char *src, char *dst);

/* Trims the characters of charset (NULL: " \t\n\r"); no quote handling. */
int QLIBCStrTrim(char *src, char *dst, const char *charset);

/* Lower-cases src into dst (NULL: in place); the second argument is unused. */
char *QLIBCStrCaseLower(char *src, int unused, char *dst, unsigned int dstlen);

/* Replaces the first occurrence of find; dst NULL means in place in src (dstlen is then src's size). */
int QLIBCStrReplace(const char *src, const char *find, const char *replace, char *dst, int dstlen);

#ifdef __cplusplus
}
#endif

#endif
