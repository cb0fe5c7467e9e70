/* The pre-upgrade check (-p): its verdict file for the user interface, the
 * patch's message table and the checks that write them. */
#ifndef UPDATER_UPDATER_PRECHECK_H
#define UPDATER_UPDATER_PRECHECK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the user interface reads the verdict. */
#define UPDT_SZF_PRECHECK_VERDICT "/tmp/customized_reason"
/* Present (root's own regular file, not writable by others): no disaster-recovery check. */
#define UPDT_SZF_SKIP_DR_CHECK "/tmp/.skip_dr_upgrade_check"

/* Keys of the verdict file. */
#define UPDT_VERDICT_CAN_CONTINUE "can_continue"
#define UPDT_VERDICT_REASON "reason"
#define UPDT_VERDICT_LEADING_NOTE "leading_note"

/* Seconds a package tool has to answer, as the cluster hooks' tools have; one
 * that has not is killed, and the check cannot be made. */
#define UPDT_PRECHECK_TOOL_SECONDS 60

/* Free space of a volume at or below which a LUN volume stops the upgrade. */
#define UPDT_PRECHECK_LUN_MIN_FREE (100ULL * 1024 * 1024)

/* 0 nothing to report (or the passive node of a cluster), 62 a verdict was
 * written or the check could not be made. */
int UPDTPreUpgradeCheck(void);

/* The soft checks, once no hard check stopped the upgrade; strings is the
 * message table. 0 no warning, 62 warnings written or the phase failed. */
int UPDTPreUpgradeSoftCheck(const char *strings);

/* The message table of the patch: "<program's directory>/texts/<language>/strings"
 * from gszProgramPath and gszLanguage (a language with characters other than
 * letters, digits, "_" and "-" reads "enu"). 0; -1 when the program's path
 * cannot be copied (logged); -2 when the path does not fit into size bytes
 * (buf empty). */
int UPDTPreCheckStringsPath(char *buf, size_t size);

/* key's text from the message table into buf (len bytes); a missing text is
 * logged and left empty. The text's length. */
int UPDTPreCheckGetText(const char *strings, const char *key, char *buf, int len);

/* text into out (size bytes, cut to fit, always terminated) with each "%s"
 * replaced by the next of the count values (empty when none is left), "%%"
 * by "%"; any other "%" stays as it is. The texts are never printf formats. */
void UPDTPreCheckFillText(const char *text, const char *const values[], int count, char *out, size_t size);

/* Sets key in the verdict being built: a private file in /tmp that the check
 * puts over the verdict file when it ends. 1, or -1 (error state recorded). */
int UPDTPreCheckSetVerdict(const char *key, const char *value);
/* Puts the verdict built so far over the verdict file (nothing when no key
 * was set) and starts afresh. 0, or -1 (logged). */
int UPDTPreCheckEndVerdict(void);

#ifdef __cplusplus
}
#endif

#endif
