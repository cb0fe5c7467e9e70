/* Manufacturing utilities: how the system boots. */
#ifndef QUORHW_MANUTIL_H
#define QUORHW_MANUTIL_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_SYS_HAS_DYN_MODULE "/proc/sys/kernel/quor_dyn_module"

/* 1 when the system boots from its dedicated boot device, else 0. */
int QUORManutilIsUsbBoot(void);

#ifdef __cplusplus
}
#endif

#endif
