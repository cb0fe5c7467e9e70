/* Credential reset: switch groups, group id and user id to another account. */
#ifndef QLIBC_CRED_H
#define QLIBC_CRED_H

#include <pwd.h>
#include <sys/types.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * All return 1 on success and 0 on failure, log to the authorisation facility and
 * record nothing in the error state. effective_only changes only the effective ids,
 * so the former rights can be regained; otherwise real, effective and saved ids change.
 */

/* Public forms: regain effective root first, then switch. */
int ResetCredentials(const struct passwd *pw, bool effective_only);
int ResetCredentialsByName(const char *name, bool effective_only);
/* As the file's owner; only the effective ids when the file's group id is 1. */
int ResetCredentialsByExecutable(const char *path, bool follow_links);

/* Internal forms: assume effective root (used in forked children before exec). */
int ResetCredentialsImpl(const struct passwd *pw, bool effective_only);
int ResetCredentialsByNameImpl(const char *name, bool effective_only);
int ResetCredentialsByExecutableImpl(const char *path, bool follow_links);

/* Supplementary groups of name from the group database, plus gid. */
int ResetCredentialsInitGroups(const char *name, gid_t gid);
/* Sets the effective group id, then the effective user id, where they differ. */
int ResetCredentialsSetEffective(uid_t uid, gid_t gid);
/* 1 when a program owned by uid:gid runs with effective ids only (gid 1). */
int ResetCredentialsIsEffectiveOnly(uid_t uid, gid_t gid);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>

int ResetCredentialsByName(const std::string &name, bool effective_only);
int ResetCredentialsByExecutable(const std::string &path, bool follow_links);
int ResetCredentialsByNameImpl(const std::string &name, bool effective_only);
int ResetCredentialsByExecutableImpl(const std::string &path, bool follow_links);
#endif

#endif
