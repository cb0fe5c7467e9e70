// The files of the patch directory that a run reads. Each is opened once,
// checked, and kept open; every user reads through that open file, so a name
// swapped for a FIFO, a link or a huge sparse file is never read.
#ifndef UPDATER_PATCH_FILES_H
#define UPDATER_PATCH_FILES_H

#include <cstddef>
#include <sys/types.h>

// The patch directory dir (relative to the current directory unless absolute)
// opened for fchdir: the descriptor, or -1 with errno set (EPERM: it, or a
// directory on the way, lies below a world-writable directory and is not
// root's own under the trust rule).
int UPDTOpenPatchDir(const char *dir);

// The patch directory the run judged, kept open (close-on-exec) until the run
// ends: the directory at its name may be another one by then, so every file of
// the patch is reached through this descriptor. fd -1 closes the one kept.
void UPDTKeepPatchDir(int fd);

// The kept descriptor, or -1 when none is kept.
int UPDTPatchDirFd(void);

// How paths name the kept directory: "/proc/self/fd/<n>". Without one kept (a
// step run on its own), gszUpdaterDir.
const char *UPDTPatchDir(void);

// fsync of the kept directory (of gszUpdaterDir without one): its entries on
// the disk.
bool UPDTSyncPatchDir(void);

// A path for messages, which name the patch directory as gszUpdaterDir:
// below UPDTPatchDir() becomes below gszUpdaterDir; any other stays.
struct UPDTShownPath {
	char text[4096];
};
UPDTShownPath UPDTShowPath(const char *path);

// While one stands, the children started inherit the kept descriptor, so that
// a path below UPDTPatchDir() given to them names the kept directory in them
// too. Nothing else runs meanwhile: the run has one thread.
class UPDTPatchDirForChildren {
public:
	UPDTPatchDirForChildren();
	~UPDTPatchDirForChildren();
	UPDTPatchDirForChildren(const UPDTPatchDirForChildren &) = delete;
	UPDTPatchDirForChildren &operator=(const UPDTPatchDirForChildren &) = delete;
};

// Opens and checks every file of gszUpdaterDir that a run on this kind of
// system (bootDevice 1: one that boots from a boot device) may read, before
// anything is written: 0, or UPDT_ERR_PATCH_VERSION after a line naming the
// file. A file the patch does not have passes; the step that needs it decides.
int UPDTCheckPatchFiles(int bootDevice);

// A descriptor of path (close-on-exec, at offset 0) for the caller to close,
// sharing the open file kept for it: the first call opens it without
// following a link or waiting on a FIFO, and every call checks that it is a
// regular file of one name within its size bound. A file UPDTCheckPatchFiles
// kept is the one given, whatever stands at its name now. -1 with errno:
// ENOENT when there is no such file, EINVAL (or the open's errno) when it is
// refused.
int UPDTOpenPatchFile(const char *path);

// "/proc/self/fd/<fd>" into dst (size bytes): how a child started with fd
// kept open (UPDTRunWords) names the checked file. False when it does not fit.
bool UPDTPatchFileName(char *dst, size_t size, int fd);

// The size of what path stands for in this run, in *size: the file
// UPDTCheckPatchFiles kept, else the regular file at the name (its reader
// checks it when it opens it). 0, or -1 with errno (ENOENT when there is none).
int UPDTPatchFileSize(const char *path, off_t *size);

// Whether path is a file that UPDTCheckPatchFiles kept.
bool UPDTIsCheckedPatchFile(const char *path);

// Copies the checked file path to target, replacing what stands there
// without following a link: 0, or 1 after its log line (a command's failure).
int UPDTCopyPatchFile(const char *path, const char *target);

// Copies the open file in (read from its start; path names it in messages)
// to target as UPDTCopyPatchFile does: 0, or 1 after its log line.
int UPDTCopyOpenFile(int in, const char *path, const char *target);

// The volume's copy of the patch file name (hda1.tgz, indexdb.txz,
// quorhdpack_img.txz) that the archive step moved there, opened for reading,
// when this chain's record says it moved it or the patch's manifest line
// vouches for its bytes: the descriptor, or -1 (ENOENT: none to read).
int UPDTOpenMovedPatchFile(const char *name);

#endif
