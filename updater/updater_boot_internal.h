// The boot images and the backup directory "quorb@ckup" that keeps what they
// replace: shared by the boot-image install (updater_boot_image.cpp), the
// boot-image set (updater_boot_set.cpp), the boot loader's copy
// (updater_boot_loader_copy.cpp) and the boot-loader rewrite
// (updater_flash_phase.cpp), and the pick of manifest lines with its tests.
#ifndef UPDATER_BOOT_INTERNAL_H
#define UPDATER_BOOT_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "updater.h"

// fsync of a file or directory, not through a link; false when it fails.
bool UPDTSyncPath(const char *path);

// The backup directory "quorb@ckup" that holds the boot loader's copy in
// dir: where the record of the chain lists it, else the boot-image set's (the
// chain's, wherever it is, else the upgrade volume's), made when missing, and
// listed in the record before a copy is taken there; false when it cannot be.
bool UPDTBootBackupDir(char *dir, size_t size);
// The path of name in that directory, made or not; false when it does not fit.
bool UPDTBootBackupPath(char *path, size_t size, const char *name);
// The path of name in the backup directory on volume.
bool UPDTBootBackupPathOn(const char *volume, char *path, size_t size, const char *name);
// The path of the boot loader's copy name of this directory's chain; false
// when the record of the chain lists none (a record of an earlier updater
// lists nothing: the copy is looked for as then).
bool UPDTBootLoaderCopyPath(char *path, size_t size, const char *name);

// The boot partition the boot images go to: the boot device's (the one its
// lock mounts), else the eMMC one. A group run, which keeps no copy of them,
// lists each image it writes there, and the manifest, in the change's record
// as a flash partition half written: "DEVICE NAME".
const char *UPDTBootImagesDevice(int bootDevice);

// Appends to lines every line of the manifest file that holds name in any
// letter case, as a fixed string; a last line without its newline gets one.
// The number of lines taken, or -1 when the manifest cannot be read to its end
// (a line too long to hold included).
int UPDTBootManifestLines(const char *manifest, const char *name, std::string *lines);

// The manifest the install gathers from the patch's lines of its images, in
// /tmp until it is copied to the partition.
constexpr const char *kUpdtScratchManifest = "/tmp/checksum.quor.tmp";

// Operands go to the tools without "--": one that starts with "-" would be
// read as an option, so it is refused.
inline bool UPDTIsOperand(const char *word)
{
	return word && word[0] != '\0' && word[0] != '-';
}

// Before the install puts its manifest on the partition, the run's set keeps
// a copy of it, on the disk. True also without a set; a group run takes no
// backups, and a set beside it is not its own.
bool UPDTBootNoteInstallingManifest();

// The set's copies back on the partition for the images of table, and its
// manifest. A put-back that restored every image leaves the partition as the
// set found it: the set has served, and a later run backs up what is there
// then. The restored images are on the disk before the set goes. 0, or -1
// (the set stays).
int UPDTBootPutBack(const PATCHINFO *table, int count);

// How a read of the boot loader partition along a copy or an image ended:
// Done when it read to the end, Stopped when what it read settled the
// question first, Failed when one of them cannot be read.
enum class UPDTBootLoaderRead { Done, Stopped, Failed };

// Whether the partition holds the image whole, erased past its end: Done
// when it does, Stopped when it does not. The image is the patch's file, or
// with saved, a file saved beside the backup.
UPDTBootLoaderRead UPDTBootLoaderHoldsImage(const char *device, const char *image, uint32_t size, bool saved = false);

// The backup goes first, then its record and the image written over it: a
// record alone vouches for nothing.
void UPDTBootLoaderRemoveBackup(const char *backup);

// The old boot loader into backup, on the disk before anything is erased. A
// backup an earlier run left is kept when it still stands for the partition
// (see JudgeEarlierBackup in updater_boot_loader_copy.cpp), and put back
// first over an image of the change cut short. 0 or -1.
int UPDTBackupBootLoader(const char *device, const char *dir, const char *backup, const char *image, uint32_t size);

// The image about to be written over backup, saved beside it and on the disk
// before the erase. 0 or -1.
int UPDTBootLoaderSaveWritten(const char *backup, const char *dir, const char *image);

// The old boot loader back from its copy, which then goes; a copy that could
// not be put back stays for a repair. The restore erases before writing and
// reads the bytes back: a copy over unerased flash would only AND the old and
// new bits. A copy that is no whole boot loader is not written at all.
bool UPDTPutBackBootLoader(const char *op, const char *backup, const char *device, const char *image, uint32_t size);

// The size of the boot loader's image as the patch files' check kept it,
// which is what is written. 0, or -1 with errno.
int UPDTBootLoaderImageLength(const char *file, uint32_t *length);

#endif
