// Shared inside the expansion-unit sources: the model table, the
// error-recovery check, the host semaphore and the register file read.
#ifndef QUORHW_EBOX_INTERNAL_H
#define QUORHW_EBOX_INTERNAL_H

#include <sys/sem.h>

#include "../pause_internal.h"
#include "quorhw/ebox.h"

namespace quorhw::ebox {

enum class Family { k3xxx, k9705 };

struct Model {
	const char *unique; // the "Unique" value, without the maker prefix
	Family family;      // the chip family whose UniqueGet names it
	int fans;
	int disks; // behind one chip
};

// The model whose "Unique" value is unique, or nullptr.
const Model *ModelFind(const char *unique);
// The model UniqueGet answered ("Quorvane-" and the model), or nullptr.
const Model *ModelFindByName(const char *name);
// "Quorvane-" and the model of family for unique, or "Unknown".
const char *ModelName(const char *unique, Family family);

// True when unique (a "Unique" value) is one of the listed models.
bool ModelIn(const char *unique, const char *const *models);

enum class Recovery { kReady, kRecovering, kFailed };
// The check that opens every chip operation: the handle's ErrorProcessGet slot
// when it is filled.
Recovery RecoveryCheck(EBoxHandle *handle);

// One semop of delta on the host semaphore with SEM_UNDO, retried when a
// signal interrupts it; a take gives up after QUOR_EBOX_SEM_WAIT_SECONDS
// (errno EAGAIN). 0, or -1 with errno.
int SemOp(int semid, short delta);

// The register file's "gpio" value, parsed as hexadecimal; false when the
// file cannot be read or holds no such value.
bool GpioFileRead(const char *path, int *value);

} // namespace quorhw::ebox

#endif
