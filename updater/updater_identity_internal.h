// What a backup set or mark that outlives its run records about the system it
// saved, so that a later run can tell whether it still belongs to this one.
#ifndef UPDATER_IDENTITY_INTERNAL_H
#define UPDATER_IDENTITY_INTERNAL_H

#include <cstddef>

// Room for a whole record.
constexpr size_t kUpdtIdentityMax = 1024;

// Reads the installed system under root and the unit's serial number once for
// the run, at its analyse step (in a network install while the disk's root is
// mounted): every record the run writes or judges afterwards names this
// reading, whatever is mounted by then. An installed system that cannot be
// read makes a reading that names no system; false then.
bool UPDTIdentityTake(const char *root);

// The record of a backup taken now by stage: the installed system ("system=",
// "unique=" and "serial=" lines: its VERSION, its model and the unit), then
// the patch and the stage that made it ("patch=", "stage="), one line each.
// An installed system that cannot be read is recorded as "system=unknown",
// which no later run trusts. Before the run's reading is taken, the system is
// read as it stands. 0, or -1 when out cannot hold it.
int UPDTIdentityRecord(const char *stage, char *out, size_t size);

// The patch in dir as a record names it (its "patch=" line's value); false
// when it cannot be read.
bool UPDTIdentityPatch(const char *dir, char *out, size_t size);

// Judges the record of a backup (text of len bytes, not terminated) against
// the system installed now: 1 it is this system, 0 another one (the set is
// stale), -1 no one can tell (no record, an unreadable system, or a serial
// number on one side only: the other could not be read). Logs what differs,
// naming what (the set).
int UPDTIdentityJudge(const char *text, size_t len, const char *what);

#endif
