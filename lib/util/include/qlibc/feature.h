/* Cached yes/no feature questions about the platform, and the serial-line set-up. */
#ifndef QLIBC_FEATURE_H
#define QLIBC_FEATURE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Markers in /tmp that remember an answer across processes. */
#define QLIBC_SZF_DUALHEAD_MARKER "/tmp/.dualhead"
#define QLIBC_SZF_NOT_DUALHEAD_MARKER "/tmp/.not.dualhead"
#define QLIBC_SZF_SYSTEMDR_RUNNING_MARKER "/tmp/.systemdr.running"
#define QLIBC_SZF_SYSTEMDR_NOT_RUNNING_MARKER "/tmp/.systemdr.not.running"

/* Each answers 1 (yes) or 0 (no) and keeps its answer for the life of the process;
 * the settings are read from /etc.defaults/quorinfo.conf. */
int QLIBCConfIsOruZms(void);
int QLIBCConfIsUsbtorv(void);
int QLIBCConfSupportRaid(void);
int QLIBCConfSupportDiskCompatibility(void);
int QLIBCConfSupportQuordriveAbility(void);
int QLIBCConfIsBlockM2Sata(void);
int QLIBCConfIsRootOnIsolatedDisk(void);
int QLIBCConfSupportDiskStatusDebug(void);
int QLIBCConfSupportMultipath(void);
int QLIBCConfSupportSas(void);
int QLIBCConfSupportUart2(void);
int QLIBCConfIsVirtualMachine(void);

/* Also remembered across processes with the dual-head markers in /tmp. */
int QLIBCConfSupportDualHead(void);

/* From the live /etc/quorinfo.conf; remembered only with markers in /tmp. */
int QLIBCConfSystemdrRunning(void);

/* 9600 baud, 8 data bits, no parity, one stop bit, raw; 0, or -1 for a negative fd. */
int QLIBCTtySetup(int fd);

#ifdef __cplusplus
}
#endif

#endif
