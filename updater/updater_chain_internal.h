// The chain of runs of one patch directory: from the first run that leaves
// state behind (a backup set, a mark, a moved file) up to the one that
// succeeds. That state names the chain's token; once a run has succeeded the
// token is gone, and nothing that names it stands for the system any more.
#ifndef UPDATER_CHAIN_INTERNAL_H
#define UPDATER_CHAIN_INTERNAL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "updater_file_internal.h"

// In the patch directory while its chain has not ended.
#define UPDT_CHAIN_FILE "quorb@ckup.owner"
// The unit's record of the change in progress, under the installed system's
// root (the disk's in a network install): the chain, its patch directory and
// the system it started from.
#define UPDT_CHANGE_DIR "etc/quorupdate"
#define UPDT_CHANGE_FILE "change"
constexpr size_t kUpdtChainTokenLen = 32;

// The token of this patch directory's chain while it stands: the unit's
// record names it and this directory; false when there is none (or it cannot
// be read).
bool UPDTChainRead(std::string *token);

// The token state made now is to name: the one standing, else a new one, on
// the disk before anything names it.
bool UPDTChainTake(std::string *token);

// Whether state that names owner still stands: 1 its chain is the one
// standing, 0 that chain has ended (none stands, or another one), -1 no one
// can tell (the chain's file is there but cannot be read).
int UPDTChainJudge(std::string_view owner);

// Whether the chain of token, started in the patch directory dir, still
// stands: the unit's record names it.
bool UPDTChainStands(const char *dir, std::string_view token);

// Whether the change of token may still put the old flash back: the unit's
// record names it (wherever its directory went since) and lists its flash
// set, not removed since, or a boot-image set or boot loader's copy still
// there (a boot device's roll-back); or no record tells (none is kept, or it cannot be
// read, or an earlier updater's lists nothing) and this directory's chain is
// token, or the record cannot be read.
bool UPDTChangeMayRollBack(std::string_view token);

// Whether the patch directory dir's chain file holds token, whether or not a
// record names that chain.
bool UPDTChainFileHolds(const char *dir, std::string_view token);

// A run succeeded (in any mode, on any volume): its chain has ended, and the
// unit's record of it goes.
extern "C" void UPDTChainEnd(void);

// What a change makes, as the unit's record lists it ("state=KIND WHERE"):
// the flash set in its patch directory, the boot-image set and the boot
// loader's copy in a volume's backup directory, the moved and made upgrade
// files (and their staging directory) on a volume.
#define UPDT_STATE_FLASH_SET "flash-set"
// The flash set's mark is gone (the old flash put back, or the set retired):
// told by the record, so that no one need look in the patch directory.
#define UPDT_STATE_FLASH_SET_REMOVED "flash-set-removed"
#define UPDT_STATE_BOOT_IMAGES "boot-images"
#define UPDT_STATE_BOOT_LOADER "boot-loader"
#define UPDT_STATE_UPGRADE_FILES "upgrade-files"
// A flash partition (its device) that a run keeping no copy (a group run)
// begins to write: until a later line says it was written whole, only a run
// that writes it again can leave it whole. A boot image such a run copies to
// the boot partition is listed as the partition's device and its name there
// ("/dev/sda4 indexdb.txz").
#define UPDT_STATE_FLASH_WRITE "flash-write"
#define UPDT_STATE_FLASH_WHOLE "flash-whole"
// A partition (its device) that a run keeping a copy of it in its flash set
// begins to write: the set answers for it while it stands; should the set go
// with its directory before the change ends, it counts as half written.
#define UPDT_STATE_FLASH_COPIED "flash-copied"
// The flash set kept in WHERE went with that directory while the change
// stood: no run of the change keeps a copy of the flash any more, as one now
// could only be of partitions half written.
#define UPDT_STATE_FLASH_SET_LOST "flash-set-lost"

// Lists in the record of this directory's chain, on the disk, that the
// change makes kind at where (an absolute path): called before that state
// exists. True also when there is no place for a record, or the record is
// of an earlier updater that listed nothing; false when it cannot be
// written or names another chain.
bool UPDTChangeNote(const char *kind, const char *where);

// Where the record of this directory's chain lists kind (the last one
// listed), in *where: 1; 0 when it lists none, or no chain of this
// directory stands; -1 when the unit keeps no record (or it cannot be read)
// or the record lists nothing (an earlier updater's): look as it did.
int UPDTChangeWhere(const char *kind, std::string *where);
// The devices of the flash partitions (and the boot images) the record of
// this directory's chain leaves half written: their last line is
// UPDT_STATE_FLASH_WRITE. 1 some, 0
// none (or no record of this chain), -1 the record cannot be read.
int UPDTChangeHalfWritten(std::vector<std::string> *devices);

// A change whose directory no longer holds it (renamed, moved or removed
// without its token) is taken over by the run of another directory, but only
// once that run has judged it can write what the change may have left half
// written. Whether this run is to take one over: the devices of the
// partitions its lost flash set answered for in *devices and its directory in
// *was; false when none is.
bool UPDTChangeTakeOverPending(std::vector<std::string> *devices, std::string *was);
// The change goes on from this directory, its token in this directory's chain
// file and the partitions its lost set answered for listed half written;
// false after a log line when that cannot be written.
bool UPDTChangeTakeOver(void);
// Whether the record of this directory's change says its flash set is lost:
// its runs write the flash keeping no copy.
bool UPDTChangeFlashSetLost(void);

// What each owner answers for the record: whether its state at where, made
// by the chain token, is still there. 1 yes, 0 no, -1 no one can tell.
int UPDTFlashSetLeft(const char *dir);
int UPDTBootSetLeft(const char *volume, std::string_view token);
int UPDTBootLoaderCopyLeft(const char *volume);
int UPDTUpgradeFilesLeft(const char *volume, std::string_view token);
// A record of an earlier updater lists nothing: the volume a patch
// directory's note names for the boot-image set or the upgrade files. 1, 0
// no note, -1 unreadable.
int UPDTBootSetNoted(const char *dir, std::string *volume);
int UPDTUpgradeFilesNoted(const char *dir, std::string *volume);
// The boot loader's copy on volume goes, with its record.
void UPDTBootLoaderCopyRetire(const char *volume);

// The volume a patch directory's note dir/name names ("volume=/..."): 1, 0
// no note, -1 unreadable or naming no absolute path.
int UPDTReadVolumeNote(const char *dir, const char *name, std::string *volume);

// The run's first step before it writes anything: reads the installed system
// and the unit's record of the change in progress. 0 when this run may go on
// (no change, this directory's own, or a stale one, which is set aside), 15
// when another patch directory's change stands or the record cannot be read.
extern "C" int UPDTChangeBegin(void);
// Whether the record of the change can be kept (in a network install the
// disk's root mounts): 0, else 5 (logged). Asked after the analysis, before
// anything is written.
extern "C" int UPDTChangeRecordable(void);

#endif
