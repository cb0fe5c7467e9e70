/* Unit operations: the slots of a head unit's unit handle. Each works on the
 * whole unit through the chip handles chained behind it (the head's own chip
 * first, then its cascaded units in attachment order). They take no lock and
 * make no error-recovery check of their own: the chip operations do both. */
#ifndef QUORHW_EBOX_UNIT_H
#define QUORHW_EBOX_UNIT_H

#include "quorhw/ebox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Forwarded to the head's chip handle; the fallback when the unit handle
 * is NULL, has no chip or the chip's slot is empty. ---- */

int EBoxUnitRegCmdGet(EBoxHandle *unit, int reg);               /* slot 1: reg */
int EBoxUnitReadGpio(EBoxHandle *unit, int reg, int *value);    /* slot 3: 0 */
int EBoxUnitWriteGpio(EBoxHandle *unit, int value);             /* slot 4: 0 */
int EBoxUnitIsPowerOn(EBoxHandle *unit, int *value);            /* slot 5: -1 */
int EBoxUnitWhichFanErr(EBoxHandle *unit, int *value);          /* slot 6: -1 */
int EBoxUnitFanspeedGet(EBoxHandle *unit);                      /* slot 7: 1 */
const char *EBoxUnitUniqueGet(EBoxHandle *unit);                /* slot 8: "Unknown" */
int EBoxUnitPowerControl(EBoxHandle *unit, int on);             /* slot 9: 0 */
int EBoxUnitLedRaidReadyControl(EBoxHandle *unit, int mode);    /* slot 10: 0 */
int EBoxUnitFanControl(EBoxHandle *unit, int speed);            /* slot 13: 0 */
/* Slot 16: -1 without a chip, NULL unit or NULL mask (logged); 0 with an empty slot. */
int EBoxUnitRedundantPowerStatGet(EBoxHandle *unit, int *mask);
int EBoxUnitFanCountGet(EBoxHandle *unit);                      /* slot 21: -1 */
int EBoxUnitPsuBuzzerMute(EBoxHandle *unit);                    /* slot 24: -1 */
int EBoxUnitPowerBtnDisableSet(EBoxHandle *unit, int disable);  /* slot 25: 0 */
int EBoxUnitIsPowerBtnDisabled(EBoxHandle *unit);               /* slot 26: 0 */
int EBoxUnitSwitchModeGet(EBoxHandle *unit);                    /* slot 28: -1 */
/* Slot 29: 1 without a chip or slot; a NULL unit handle gives 0. */
int EBoxUnitDeepSleepLedCtl(EBoxHandle *unit, int on);

/* ---- Over the whole chain ---- */

/* Slot 11: disk numbered over the whole unit from 0; the chip's result, 0 when
 * no chip takes the disk. */
int EBoxUnitLedDiskStatusControl(EBoxHandle *unit, int mode, int disk);
/* Slot 12: every chip that has the slot; the last result, 0 when none. */
int EBoxUnitLedDiskStatusAllControl(EBoxHandle *unit, int mode);
/* Slot 17: every chip's disk list appended to buf (len >= 512), joined with ","; 1/0. */
int EBoxUnitDiskPathGet(EBoxHandle *unit, char *buf, int len);
/* Slot 18: 1 with *recovering 1 when any chip recovers, else 0; 0 when a chip fails. */
int EBoxUnitErrorProcessGet(EBoxHandle *unit, int *recovering);
/* Slot 20: the disks of every chip added up, -1 on failure. */
int EBoxUnitMaxDiskGet(EBoxHandle *unit);
/* Slots 22 and 23: the unit has no semaphore of its own; they log and give 1. */
int EBoxUnitWait(EBoxHandle *unit);
int EBoxUnitSignal(EBoxHandle *unit);
/* Slot 27: 1 when the head's chip has IsPowerBtnDisabled, 0 when not, -1. */
int EBoxUnitIsSupportPowerBtnDisable(EBoxHandle *unit);
/* Slot 30: every chip that has the slot; the first 0 at once, else 1. */
int EBoxUnitLedDiskLight(EBoxHandle *unit, int on);

#ifdef __cplusplus
}
#endif

#endif
