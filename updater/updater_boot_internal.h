// The boot-image install's pick of manifest lines, shared with its tests, and
// the backup directory shared with the boot-loader rewrite.
#ifndef UPDATER_BOOT_INTERNAL_H
#define UPDATER_BOOT_INTERNAL_H

#include <cstddef>
#include <string>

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

#endif
