/* Named advisory lock files shared by all processes, and path-based file locks. */
#ifndef QLIBC_LOCK_H
#define QLIBC_LOCK_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The directory the platform creates at start-up for the lock files. */
#define QLIBC_FILE_LOCK_DIR "/run/quorsdk/lock"

/*
 * Lock names, one bit each, combined in one request word. The low four bits of a
 * request are the flock operation: QLIBC_FILE_LOCK_SHARED or QLIBC_FILE_LOCK_EXCLUSIVE.
 */
typedef uint32_t QLIBCFileLockBit;

#define QLIBC_FILE_LOCK_SHARED 0x5u    /* LOCK_SH | LOCK_NB */
#define QLIBC_FILE_LOCK_EXCLUSIVE 0x6u /* LOCK_EX | LOCK_NB */
#define QLIBC_FILE_LOCK_OP_MASK 0xFu

#define QLIBC_FILE_LOCK_PW 0x10u
#define QLIBC_FILE_LOCK_GR 0x20u
#define QLIBC_FILE_LOCK_SMB 0x40u
#define QLIBC_FILE_LOCK_RC 0x80u
#define QLIBC_FILE_LOCK_HOST 0x100u
#define QLIBC_FILE_LOCK_EXPORTS 0x200u
#define QLIBC_FILE_LOCK_NW 0x400u
#define QLIBC_FILE_LOCK_QUORINFO 0x800u
#define QLIBC_FILE_LOCK_APPLE 0x1000u
#define QLIBC_FILE_LOCK_SNMP 0x2000u
#define QLIBC_FILE_LOCK_WIN 0x4000u
#define QLIBC_FILE_LOCK_TAPEBKP 0x8000u
#define QLIBC_FILE_LOCK_CONNECT 0x10000u
#define QLIBC_FILE_LOCK_USBIDMAP 0x20000u
#define QLIBC_FILE_LOCK_DUSERUID 0x40000u
#define QLIBC_FILE_LOCK_DUSERGID 0x80000u
#define QLIBC_FILE_LOCK_FSTAB 0x100000u
#define QLIBC_FILE_LOCK_HOTSWAP 0x200000u
#define QLIBC_FILE_LOCK_SPACE 0x400000u
#define QLIBC_FILE_LOCK_TTYS1 0x800000u
#define QLIBC_FILE_LOCK_SRVMGR 0x1000000u
#define QLIBC_FILE_LOCK_QUORMOUNT 0x2000000u
#define QLIBC_FILE_LOCK_LUNBKPTASK 0x4000000u
#define QLIBC_FILE_LOCK_LUNBKP_ENV 0x8000000u
#define QLIBC_FILE_LOCK_PKG 0x10000000u
#define QLIBC_FILE_LOCK_FTP_CURRLOG 0x20000000u
#define QLIBC_FILE_LOCK_SSHD_REFERNCE 0x40000000u
#define QLIBC_FILE_LOCK_SFTP_CURRLOG 0x80000000u

/* Number of named locks; the table has one more, terminating slot (bit 0, path ""). */
#define QLIBC_FILE_LOCK_COUNT 28

/* One slot of a thread's lock table. */
typedef struct QLIBCFileLockEntry {
	FILE *stream;      /* the open lock file while this thread holds it, else NULL */
	const char *path;  /* the lock file */
	uint32_t bit;      /* its QLIBCFileLockBit */
	int32_t ref_count; /* this thread's outstanding takes */
	int32_t mode;      /* the flock operation it was taken with (5 or 6) */
} QLIBCFileLockEntry;

/* Takes every lock named in request; timeout in seconds, -1 without limit. 0 or -1. */
int QLIBCFileLock(uint32_t request, int timeout);

/* Releases one reference of each held lock in bits. 0, or -1 if a release failed. */
int QLIBCFileUnlock(uint32_t bits);

/* Creates missing lock files (mode 0444). 0, or -1 when one cannot be created. */
int QLIBCFileLockCheckDir(void);

/* The calling thread's table: QLIBC_FILE_LOCK_COUNT slots and the terminating slot. */
QLIBCFileLockEntry *QLIBCFileLockTableGet(void);

/* Closes the thread's lock files without unlocking them (for a forked child). 0 or -1. */
int QLIBCFileLockTableCloseAll(void);

/* Fork child handler: every child starts with an empty table. */
void QLIBCFileLockTableForkChild(void);

/* Registers QLIBCFileLockTableForkChild with pthread_atfork; run at start-up. */
void QLIBCFileLockTableInit(void);

/* Locks path (created 0644 if absent); the descriptor goes to *fd. 1 locked, 0 not. */
int QLIBCFileLockTimeByFile(const char *path, int exclusive, int timeout, int *fd);

/* Unlocks and closes fd. 1 released and closed, 0 not. */
int QLIBCFileUnlockByFile(int fd);

#ifdef __cplusplus
}
#endif

#endif
