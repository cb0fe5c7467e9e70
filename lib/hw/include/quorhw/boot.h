/* The boot device's partitions and the system-wide boot lock around them. */
#ifndef QUORHW_BOOT_H
#define QUORHW_BOOT_H

#ifdef __cplusplus
extern "C" {
#endif

/* System V semaphore shared with the system's other boot-device tools. */
#define QUOR_BOOT_SEM_KEY 0x09335808
/* Longest wait for the boot lock before the wait gives up: the set's mode lets
 * any local user take the lock and keep it; a holder copies whole images to a
 * slow boot device in far less. */
#define QUOR_BOOT_SEM_WAIT_SECONDS 300
#define SZF_SYS_INSTALL_FLAG "/proc/sys/kernel/quor_install_flag"

#define QUOR_BOOT_PARTITION "/dev/quorboot2"
#define QUOR_BOOT_EFI_PARTITION "/dev/quorboot1"
#define QUOR_ORU_BOOT_PARTITION "/dev/sda2"
#define QUOR_ORU_EFI_PARTITION "/dev/sda1"
#define QUOR_BOOT_MOUNT_POINT "/tmp/bootmnt"
#define QUOR_BOOT_EFI_MOUNT_POINT "/boot/efi"

#define QUOR_BOOT_OP_MOUNT 1

/* 1 with the id in *semid, or 0. */
int QUORBootSemGet(int *semid);
/* 1 when the lock is held, 0 on failure (also when it stays held by another
 * for QUOR_BOOT_SEM_WAIT_SECONDS). */
int QUORBootLockWait(void);
/* 1 when the semaphore was raised, 0 on failure. */
int QUORBootSemSignal(void);
/* 1, or 0 when lowering the install reference count failed; the lock is given back either way. */
int QUORBootLockRelease(void);
/* 0 mounted, -1 otherwise. */
int QUORBootDeviceMount(const char *device, const char *dir);
/* op 1 mounts device (NULL: /dev/quorboot2) at /tmp/bootmnt under the lock; any
 * other op unmounts and gives the lock back. 0, or -1 when the mount failed. */
int QUORBootPartitionMount(const char *device, int op);
/* The same for the EFI partition at /boot/efi. */
int QUORBootEfiPartitionMount(int op);
/* 0 when the boot partition is mounted at /tmp/bootmnt under the lock, else -1 (lock free). */
int QUORBootPartitionUnlock(void);
/* Unmounts the boot partition and gives the lock back; always 0. */
int QUORBootPartitionLock(void);

#ifdef __cplusplus
}
#endif

#endif
