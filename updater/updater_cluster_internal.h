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
