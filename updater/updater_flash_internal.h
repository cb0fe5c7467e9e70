// Byte moves between flash devices and files, and the flash backup set kept
// in the patch directory, shared by the flash steps.
#ifndef UPDATER_FLASH_INTERNAL_H
#define UPDATER_FLASH_INTERNAL_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <vector>

#include "updater.h"
#include "updater_file_internal.h"

// The block the flash backup set is copied in: a partition's copy is made
// and compared with the device in it.
constexpr int kUpdtFlashBackupBlock = 16384;

// Copies the whole device into a new file (replacing any file there) in
// blocks of blockSize, then checks the file has the device's size and bytes;
// 0 or -1 (logged).
int UPDTDumpDevice(const char *device, const char *file, int blockSize);

// In UPDT_FLASH_BACKUP_DIR once every partition is saved, checked and synced;
// it holds the record of the system the set was taken from (see
// UPDTIdentityRecord), the line "owner=" with the token of the chain of runs
// that took it (see updater_chain_internal.h), then the directory entries as
// they were saved.
#define UPDT_FLASH_BACKUP_MARK "complete"

// 0 when every entry's device has the size the directory gives it, -1
// (logged) when one differs or cannot be asked; entries without a device
// are passed over.
int UPDTCheckPartitionBounds(const FisDirectoryEntry *entries, int count);

// Looks for the mark of a complete flash backup set in the patch directory.
// 0: none, or a set of another system than the installed one or of a chain of
// runs that has ended, which is removed; 1: a set of the installed system and
// of the chain standing, and of these partitions (same names, same order,
// every file there with its recorded size), whose recorded directory entries
// now replace entries; -1 (logged): a mark whose set cannot be used (its
// system or its chain cannot be told, or it is not of this flash).
int UPDTFindCompleteBackup(FisDirectoryEntry *entries, int count);

// As UPDTFindCompleteBackup for a run that takes no backup: a usable set is
// kept for UPDTSettleBackup, and its recorded entries replace entries; the
// set does not become the run's backup.
int UPDTFindBackupToSettle(FisDirectoryEntry *entries, int count);

// Whether this run's backup is the set an interrupted run left (found by
// UPDTFindCompleteBackup): that run may have changed any partition, so the
// roll-back looks at every one.
bool UPDTBackupReused(void);

// The recorded directory entries of the set of the installed system an
// interrupted run left, which UPDTSettleBackup puts back where the writing did
// not write; nullptr when the run found none (or the set was dropped).
const std::vector<FisDirectoryEntry> *UPDTSetToSettle(void);

// Whether device holds the bytes of the saved copy file, size bytes, read as
// the backup reads it: 1 yes, 0 no (another size or other bytes), -1 (logged
// for op) when either cannot be read.
int UPDTSameAsSaved(const char *op, const char *file, const char *device, uint32_t size);

// Once the plan is made, when the run found a set an interrupted run left:
// whether it is this unit's, whatever the serial numbers said. Its copy of
// every fixed partition the plan does not write (the directory's aside) must
// hold the unit's bytes, read from the device as the backup reads it. 0 when
// each does (or no such set was found); -1 (logged) when one differs or
// cannot be compared: the set is then neither used nor replaced, and the
// run changes nothing.
int UPDTCheckBackupUnit(void);

// The same judgement of the set in the patch directory before the flash phase
// writes anything (the boot-loader script, the eMMC boot images): the set is
// looked for as UPDTFindCompleteBackup does (one of another system or of an
// ended chain is removed), and its fixed partitions that the patch holds no
// image of are compared. 0, or -1 (logged) when the set cannot be used or
// cannot be told for this unit's. A directory that cannot be read is left to
// the flash sequence: 0.
int UPDTJudgeBackupSet(void);

// After a writing that succeeded, when the run found a set an interrupted run
// left: every partition the writing did not write (nor finds holding this
// patch's image) gets back the bytes and directory entry of its backup where
// it differs. 0, or -1 (logged) when one could not be put back.
int UPDTSettleBackup(void);

// Before a run that keeps no copy (a group run) touches the partition of
// device, the change's record lists it as half written: 0, or -1 (logged),
// and it is not written. Once written and read back (whole), as whole: 0.
int UPDTNoteUncopiedWrite(const char *device, bool whole);

// Before anything is written: every partition the change's record lists as
// half written without a copy must get this patch's image, and every boot
// image listed so must be copied again by this run's boot-image install (a
// boot-device system's, or the eMMC one's; the manifest only outside a small
// update). A run that skips the flash writes none: none may be listed. 0, or
// -1 (logged) when one would stay half written: the run changes nothing.
int UPDTCheckUncopiedWrites(int bootDevice = 0, int smallUpdate = 0, bool skipsFlash = false);

// Before anything is written, a change no directory holds any more is taken
// over by this run: only when it writes every partition that change's lost
// flash set answered for (the patch holds its image, the run writes the
// flash). 0 (none to take over, or taken over), or -1 (logged) when the run
// changes nothing.
int UPDTTakeOverChange(int bootDevice, bool skipsFlash);

// Before anything is written on a boot device: a boot loader the change left
// half written, beside its copy of the old one, must be written again by this
// run, which then brings its image and writes the flash. 0, or -1 (logged)
// when it would stay half written and the change could end with its copy.
int UPDTCheckBootLoaderCut(int bootDevice, bool skipsFlash);

// Takes the completion mark off the flash backup set, durably; 0 also when
// there was none, -1 (logged) otherwise.
int UPDTRemoveBackupMark(void);

// Unlocks and erases the whole device, writes file onto it in blocks of
// blockSize and reads it back; 0 or -1 (logged).
int UPDTRestoreDevice(const char *file, const char *device, int blockSize);

// snprintf that refuses to cut: false when out cannot hold the whole text.
template <typename... Args> bool UPDTFormat(char *out, size_t size, const char *fmt, Args... args)
{
	int n = snprintf(out, size, fmt, args...);
	return n >= 0 && static_cast<size_t>(n) < size;
}

// A directory entry's name (16 bytes on flash, not always terminated), cut to
// room - 1 characters and NUL-padded.
inline void UPDTEntryName(char *out, size_t room, const FisDirectoryEntry &entry)
{
	size_t len = strnlen(entry.name, sizeof(entry.name));
	if (len > room - 1)
		len = room - 1;
	memcpy(out, entry.name, len);
	memset(out + len, 0, room - len);
}

// The /proc/mtd step of FillupPatchInfoWithSpecifiedMTD: fills entry (its
// part and datalen given) from the partition list read from fp; 0, or -1
// with entry untouched.
int UPDTFillPatchInfoFromMtdList(FILE *fp, PATCHINFO *entry);

// The planning of UPDTInitPatchInfo once the erase size of the directory
// partition is known: sets gEraseBlockSize and fills gPatchInfo; 0 or -1.
int UPDTPlanPatchInfo(const FisDirectoryEntry *entries, int count, uint32_t eraseBlockSize);

// Partition and image names compare ignoring ASCII case; the locale must not
// change what matches.
bool UPDTSameName(const char *a, const char *b);

#endif
