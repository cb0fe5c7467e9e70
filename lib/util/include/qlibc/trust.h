/* The one rule for files and directories in world-writable places such as /tmp:
 * anyone may plant a name there, so only what root alone could have made and
 * can change decides anything. */
#ifndef QLIBC_TRUST_H
#define QLIBC_TRUST_H

#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when st is a regular file owned by root, not writable by others nor by a
 * group other than root's, with exactly one name; else 0. */
int QLIBCTrustFileStat(const struct stat *st);

/* 1 when st is a directory owned by root, not writable by others nor by a group
 * other than root's; else 0. */
int QLIBCTrustDirStat(const struct stat *st);

/* 1 when name relative to dir (or AT_FDCWD) is there and passes
 * QLIBCTrustFileStat, judged by a status of the name itself (a link is not
 * followed) and opening nothing: for flags whose presence alone counts.
 * Something there that does not pass is logged. */
int QLIBCTrustFilePresentAt(int dir, const char *name);

/* Opens name relative to dir (a checked directory's descriptor, or AT_FDCWD)
 * with the caller's flags plus O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
 * and keeps the descriptor only when fstat on it passes QLIBCTrustFileStat.
 * With O_CREAT the file is the caller's own: a file of root's with one name but
 * another mode (a new one under any umask included) is given mode first.
 * O_TRUNC is refused (EINVAL): it would empty a file before it is checked, so
 * the caller truncates the checked descriptor.
 * The descriptor, or -1 with errno set: EPERM when something is there but is
 * not trusted (a link, another kind of file, a wrong owner, mode or link
 * count; logged), else the failing call's (ENOENT: nothing there; EEXIST with
 * O_EXCL). */
int QLIBCTrustFileOpenAt(int dir, const char *name, int flags, mode_t mode);

/* For a name that is the caller's own in a world-writable place: removes
 * whatever is there unless it passes QLIBCTrustFileStat. Another kind of file,
 * a link (never its target) or a second name is unlinked, an empty directory is
 * removed; a directory with entries stays, as removing another user's tree as
 * root is not safe. Each is logged. 1 when the name is free or holds root's own
 * file, 0 when a directory stays (errno EPERM), -1 on another failure. */
int QLIBCTrustFileDropAt(int dir, const char *name);

/* QLIBCTrustFileDropAt for a name the caller must have whatever was planted
 * there: a directory with entries does not stay but is moved aside whole
 * (QLIBCTrustNameSetAsideAt), logged with where it went. 0 (errno EPERM) only
 * for a directory that cannot be moved, a mount point. */
int QLIBCTrustFileFreeAt(int dir, const char *name);

/* Frees a name that is the caller's own in a world-writable place without
 * removing anything: whatever stands at name relative to dir (or AT_FDCWD) is
 * renamed, a link itself and a directory with all it holds, into a new
 * directory that only root can enter, "<dir part>.<base>.XXXXXX" beside it,
 * and left there under its base name. That directory's path (relative to dir
 * as name is) goes to aside when aside is not NULL. 1 when something was
 * moved, 0 when nothing was there, -1 with errno set. The caller logs it. */
int QLIBCTrustNameSetAsideAt(int dir, const char *name, char *aside, size_t size);

/* QLIBCTrustFileOpenAt with O_CREAT for the caller's own name in sticky /tmp:
 * what someone else left there is dropped first (QLIBCTrustFileFreeAt, a tree
 * moved aside), so the caller writes its own file instead of refusing.
 * Something planted again between the two is dropped once more, a few times at
 * most. The descriptor, or -1 with errno set as QLIBCTrustFileOpenAt sets it. */
int QLIBCTrustFileClaimAt(int dir, const char *name, int flags, mode_t mode);

/* Opens name relative to dir (or AT_FDCWD) as a directory, not through a link
 * (so without a trailing "/"), and keeps the descriptor only when fstat on it
 * passes QLIBCTrustDirStat. The descriptor, or -1 with errno set (EPERM: there
 * but not trusted, logged; ENOENT: missing). */
int QLIBCTrustDirOpenAt(int dir, const char *name);

#ifdef __cplusplus
}
#endif

#endif
