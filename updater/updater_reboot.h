/* Standing in for the system's reboot command: a power cycle by the board
 * controller's schedule instead of a reboot. */
#ifndef UPDATER_UPDATER_REBOOT_H
#define UPDATER_UPDATER_REBOOT_H

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_SZF_REBOOT "/sbin/reboot"
#define UPDT_SZF_REBOOT_BACKUP "/sbin/reboot.bak"
#define UPDT_SZF_POWEROFF "/sbin/poweroff"
#define UPDT_SZF_HALT "/sbin/halt"
#define UPDT_SZF_INITRD "/initrd"
#define UPDT_SZF_BRELMD_PID "/var/run/brelmd.pid"

/* Keeps /sbin/reboot as /sbin/reboot.bak (refused when that exists already),
 * on an installed system makes poweroff and halt copies of it, and copies the
 * updater in the current directory to /sbin/reboot. Each new file is renamed
 * into place whole; after a failure /sbin/reboot is the old program and no
 * backup is left. 0, -1, or the exit status of a failed copy. */
int UPDTReplaceReboot(void);

/* Renames /sbin/reboot.bak over /sbin/reboot (there or not); on an installed
 * system poweroff and halt become links to reboot again. 0, -1, or the exit
 * status of a failed link. */
int UPDTRestoreReboot(void);

/* Stops the hardware daemon and schedules power-on one or two minutes ahead.
 * 0 or -1. */
int UPDTPrepareReboot(void);

/* 1 when path's last part is not "reboot"; otherwise prepares the power cycle,
 * powers off when that worked, and gives 0. -1 without a path. */
int UPDTRebootMain(const char *path);

#ifdef __cplusplus
}
#endif

#endif
