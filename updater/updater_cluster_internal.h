// The cluster hooks' peer message channel and the small readers behind it,
// shared by the cluster and page-table-isolation hook actions.
#ifndef UPDATER_CLUSTER_INTERNAL_H
#define UPDATER_CLUSTER_INTERNAL_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A peer message: 8-character tag, "%8d" sender pid, payload; at most 511 characters. */
#define UPDT_PEER_MESSAGE_SIZE 512

/* Where the peer's web-API answer lands, with the sender's pid. */
#define UPDT_WEBAPI_RETURN_FORMAT "/tmp/ha/ha.webapi.return.%d"

/* The cluster's scratch directory; trusted only as root's own, closed to group and others. */
#define UPDT_HA_TMP_DIR "/tmp/ha"

/* Deadlines of the cluster hooks' children, in seconds: generous for a real
 * peer, but a tool or a peer that never answers cannot hold the run. */
#define UPDT_HA_TOOL_SECONDS 60          /* a cluster tool's answer; cp, sed, crm_node */
#define UPDT_HA_RSYNC_CONNECT_SECONDS 30 /* rsync's own: connecting to the peer's daemon */
#define UPDT_HA_RSYNC_IO_SECONDS 60      /* rsync's own: no data moving */
#define UPDT_HA_RSYNC_SECONDS 180        /* the whole push, beyond rsync's own time-outs */
/* All the pre-hooks together: the push's whole deadline and the tools' answers
 * of a healthy cluster fit well within; a peer slow at every step does not. */
#define UPDT_HA_PRE_HOOKS_SECONDS 300

/* Sets the end of the pre-hooks (UPDTNowMs, 0 for none): from then on no
 * child's deadline passes it, and a child due to start after it is not started. */
void UPDTHASetHooksEnd(long long endMs);

/* The result of a child whose deadline passed: it was killed with its process
 * group (or not started once the pre-hooks' end had passed), and that was
 * logged naming it. */
#define UPDT_HA_CHILD_EXPIRED (-2)

/* Runs argv (argv[0] the program's path, NULL-terminated) prepared as
 * QLIBCExec prepares it, in a session of its own, for at most seconds: its
 * exit status (0 to 255), -1 when it did not run to its end, or
 * UPDT_HA_CHILD_EXPIRED. */
int UPDTHARunChild(const char *const argv[], int seconds);

/* What UPDTHAReadChild takes from the tool's output. */
#define UPDT_HA_READ_WORD 0 /* its first word, as "%<size-1>s" reads it */
#define UPDT_HA_READ_LINE 1 /* its first line, as fgets of size reads it */
#define UPDT_HA_READ_ALL 2  /* all of it, up to size-1 bytes */

/* Runs argv with its standard output into a pipe (environment and directory
 * kept, standard input and error on /dev/null, a session of its own) and takes
 * what into out (size bytes); the tool must end within seconds. 1 when
 * something was taken, 0 when not (out empty), or UPDT_HA_CHILD_EXPIRED. The
 * tool's exit status is not judged. */
int UPDTHAReadChild(const char *const argv[], int seconds, int what, char *out, size_t size);

/* Reads stream to its end into a new text stored at *text (which must be NULL
 * on entry; the caller frees it): the text's length plus one, or 0. */
int UPDTReadAllFromPipe(FILE *stream, char **text);

/* Formats into buf (UPDT_PEER_MESSAGE_SIZE bytes; size is not used): the
 * length, or -1 when the text needs 512 characters or more. */
int UPDTFormatMessage(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

/* Has the passive node set its page-table-isolation mitigation to enable
 * through the peer channel: 1 when the peer reports success, else 0. */
int UPDTHARemoteWebAPI(int enable);

/* Takes the peer's answer file at path once it has appeared: 1 when it passes
 * the trust rule of qlibc/trust.h, is at most 64 KiB and holds a JSON
 * object whose "success" is true; else 0 (logged). The file is removed
 * whatever it held, so it cannot count twice. */
int UPDTHATakeAnswer(const char *path);

/* 1 when UPDT_HA_TMP_DIR is (or has just been made) a root-owned directory
 * that group and others cannot write, else 0. */
int UPDTHATrustedTmpDir(void);

/* 1 when path is a file directly inside a trusted UPDT_HA_TMP_DIR and passes
 * the trust rule of qlibc/trust.h (neither is created), else 0. */
int UPDTHATrustedTmpFile(const char *path);

/* 1 when name is a plain host name (HAHostNameValid of the cluster library). */
int UPDTHAIsPeerName(const char *name);

/* 1 when text is a dotted IPv4 address or a peer name. */
int UPDTHAIsPeerAddress(const char *text);

/* This node's role while the cluster runs: 1 active, 0 passive (no role
 * flag), -1 cannot tell (a flag there that the trust rule refuses; logged). */
int UPDTHAActiveRole(void);

#ifdef __cplusplus
}
#endif

#endif
