/* Chip operations of the expansion units' port multipliers: the functions that
 * fill a chip handle's slots (9705, and the 3726/3826 family). Each takes the
 * chip handle first; what each slot means is in quorhw/ebox.h. */
#ifndef QUORHW_EBOX_CHIP_H
#define QUORHW_EBOX_CHIP_H

#include "quorhw/ebox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modes of LedDiskStatusControl and LedDiskStatusAllControl. */
#define QUOR_EBOX_DISK_LED_OFF 3
#define QUOR_EBOX_DISK_LED_ON 4
/* Speeds FanControl takes. */
#define QUOR_EBOX_FAN_SPEED_MIN 1
#define QUOR_EBOX_FAN_SPEED_MAX 9
/* Disks one chip drives a status LED for (LedDiskStatusControl). */
#define QUOR_EBOX_CHIP_DISK_MAX 5
/* RedundantPowerStatGet's answer while the unit is recovering. */
#define QUOR_EBOX_POWER_STAT_RECOVERING 255
/* SwitchModeGet's answer while the unit is recovering. */
#define QUOR_EBOX_SWITCH_MODE_RECOVERING (-2)

/* ---- 9705 ---- */

/* Slot 5: 1 on, 0 off, -1 failure (value not used). */
int EBox9705IsPowerOn(EBoxHandle *handle, int *value);
/* Slot 6: failed-fan mask, 0 when off, -1 failure (value not used). */
int EBox9705WhichFanErr(EBoxHandle *handle, int *value);
/* Slot 7: 6, 5, 4 or 1. */
int EBox9705FanspeedGet(EBoxHandle *handle);
/* Slot 9: 1 done, 0 failure or already in that state. */
int EBox9705PowerControl(EBoxHandle *handle, int on);
/* Slot 10: mode 0, 1, 2 or 5; 1/0. */
int EBox9705LedRaidReadyControl(EBoxHandle *handle, int mode);
/* Slot 11: mode 3 or 4, disk 0-4; 1/0. */
int EBox9705LedDiskStatusControl(EBoxHandle *handle, int mode, int disk);
/* Slot 12: mode 3 or 4; 1/0. */
int EBox9705LedDiskStatusAllControl(EBoxHandle *handle, int mode);
/* Slot 13: speed 1-9; 1/0. */
int EBox9705FanControl(EBoxHandle *handle, int speed);
/* Slot 16: supply bits set (mask bit 0, 1), 0 when off, 255 recovering, -1 failure. */
int EBox9705RedundantPowerStatGet(EBoxHandle *handle, int *mask);
/* Slot 24: 1/0. */
int EBox9705PsuBuzzerMute(EBoxHandle *handle);
/* Slot 25: disable 0 or 1; 1/0. */
int EBox9705PowerBtnDisableSet(EBoxHandle *handle, int disable);
/* Slot 26: 1 disabled, 0 enabled, -1 failure. */
int EBox9705IsPowerBtnDisabled(EBoxHandle *handle);
/* Slot 28: switch bit, -1 failure, -2 recovering. */
int EBox9705SwitchModeGet(EBoxHandle *handle);
/* Slot 29: 1/0. */
int EBox9705DeepSleepLedCtl(EBoxHandle *handle, int on);
/* Slot 30: 1/0. */
int EBox9705LedDiskLight(EBoxHandle *handle, int on);

/* ---- 3726/3826 ---- */

/* Slot 5: from bit 1 of *value when given (0 = on), else of register 4.
 * 1 on, 0 off, -1 failure. */
int EBox3xxxIsPowerOn(EBoxHandle *handle, int *value);
/* Slot 6, plain form: 1 when a sample (the given value, then register 4)
 * shows the fan-failure pattern, 0 none, -1 failure. */
int EBox3xxxWhichFanErr(EBoxHandle *handle, int *value);
/* Slot 6, sampling form (XU06, XU07, XU17, XU14, XU04): failed-fan mask,
 * 0 when off, -1 failure (value not used). */
int EBox3xxxWhichFanErrSampling(EBoxHandle *handle, int *value);
/* Slot 7: 6, 4 or 1. */
int EBox3xxxFanspeedGet(EBoxHandle *handle);
/* Slot 9: 1 done, 0 failure or already in that state. */
int EBox3xxxPowerControl(EBoxHandle *handle, int on);
/* Slot 10: mode 0, 1 or 2; 1/0. */
int EBox3xxxLedRaidReadyControl(EBoxHandle *handle, int mode);
/* Slot 11: mode 3 or 4, disk 0-4 and below the model's count; 1/0. */
int EBox3xxxLedDiskStatusControl(EBoxHandle *handle, int mode, int disk);
/* Slot 12: mode 3 or 4; 1/0. */
int EBox3xxxLedDiskStatusAllControl(EBoxHandle *handle, int mode);
/* Slot 13: speed 1-9; 1/0. */
int EBox3xxxFanControl(EBoxHandle *handle, int speed);
/* Slot 16: supply bits set (mask bit 0, 1), 255 recovering, -1 failure. */
int EBox3xxxRedundantPowerStatGet(EBoxHandle *handle, int *mask);
/* Slot 24: 1/0. */
int EBox3xxxPsuBuzzerMute(EBoxHandle *handle);
/* Slot 25: disable 0 or 1; 1/0. */
int EBox3826PowerBtnDisableSet(EBoxHandle *handle, int disable);
/* Slot 26: 1 disabled, 0 enabled, -1 failure. */
int EBox3826IsPowerBtnDisabled(EBoxHandle *handle);
/* Slot 28: switch bit, -1 failure, -2 recovering. */
int EBox3826SwitchModeGet(EBoxHandle *handle);

#ifdef __cplusplus
}
#endif

#endif
