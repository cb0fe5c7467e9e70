// The boot loader's copy in the backup directory "quorb@ckup": taken before
// the boot loader partition is rewritten, judged by a later run of the change
// against the partition and the image, put back when the rewrite fails or the
// run rolls back, and retired with the change.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "raii.h"
#include "updater.h"
#include "updater_boot_internal.h"
#include "updater_chain_internal.h"
#include "updater_flash_internal.h"
#include "updater_identity_internal.h"
#include "updater_patch_files.h"

// Messages of a step split out of an operation, under the operation's name.
#define UPDT_LOG_AS(name, fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, (name), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int kVerifyBlock = 8192;
constexpr int kBackupBlock = 16384;
constexpr size_t kPathMax = 4096;

// A boot-loader backup is whole only under its own name: it is made under
// this one and renamed once checked and on the disk.
constexpr const char *kBackupPartSuffix = ".new";

// Beside the backup: the record of the system it saved and the patch whose
// write it guards, made before the backup takes its name.
constexpr const char *kBackupRecordSuffix = ".system";
constexpr const char *kBackupStage = "boot loader";

bool RecordPath(char *out, size_t size, const char *backup)
{
	return UPDTFormat(out, size, "%s%s", backup, kBackupRecordSuffix);
}

// Beside the backup: the image a run of the change writes over it, saved
// before the erase. A later run of the change may bring another image; this
// one still tells what the partition can hold.
constexpr const char *kWrittenSuffix = ".written";

bool WrittenPath(char *out, size_t size, const char *backup)
{
	return UPDTFormat(out, size, "%s%s", backup, kWrittenSuffix);
}

using Read = UPDTBootLoaderRead;

// Reads the partition and the backup, each when one is named (erased bytes
// otherwise), and the image when one is named (0xFF past its end), block by
// block into look (partition, backup, image, bytes), which returns false to
// stop. Failed when any of them cannot be read. The image is the patch's
// file, or with saved, a file saved beside the backup.
template <class Look>
Read ReadAlong(const char *device, const char *backup, const char *image, uint32_t size, Look look, bool saved = false)
{
	qlibc::UniqueFd dev(device ? open(device, O_RDONLY | O_CLOEXEC) : -1);
	qlibc::UniqueFd old(backup ? UPDTOpenRegular(backup, true) : -1);
	qlibc::UniqueFd fresh(!image ? -1 : saved ? UPDTOpenRegular(image, true) : UPDTOpenPatchFile(image));
	qlibc::UniqueMalloc<char> buf(static_cast<char *>(malloc(3 * static_cast<size_t>(kVerifyBlock))));
	if ((device && !dev) || (backup && !old) || (image && !fresh) || !buf)
		return Read::Failed;
	char *d = buf.get(), *o = d + kVerifyBlock, *n = o + kVerifyBlock;
	// Exactly want bytes of a file that is named, 0xFF of one that is not.
	auto fill = [](const qlibc::UniqueFd &fd, const char *name, char *to, size_t want) {
		if (!name) {
			memset(to, 0xFF, want);
			return true;
		}
		return UPDTReadAll(fd.get(), to, want) == static_cast<ssize_t>(want);
	};
	for (uint32_t off = 0; off < size;) {
		size_t want = size - off < static_cast<uint32_t>(kVerifyBlock) ? size - off : kVerifyBlock;
		ssize_t got = image ? UPDTReadAll(fresh.get(), n, want) : 0;
		if (!fill(dev, device, d, want) || !fill(old, backup, o, want) || got < 0)
			return Read::Failed;
		memset(n + got, 0xFF, want - static_cast<size_t>(got));
		if (!look(d, o, n, want))
			return Read::Stopped;
		off += static_cast<uint32_t>(want);
	}
	return Read::Done;
}

// Whether every byte of the partition is one that a write of image cut short
// over backup could leave there: the backup's, the image's (0xFF past its
// end) or an erased one. Failed when any of the three cannot be read.
Read HalfWrittenOver(const char *device, const char *backup, const char *image, uint32_t size, bool saved = false)
{
	return ReadAlong(
		device, backup, image, size,
		[](const char *d, const char *o, const char *n, size_t want) {
			for (size_t i = 0; i < want; ++i)
				if (d[i] != o[i] && d[i] != n[i] && d[i] != '\xff')
					return false;
			return true;
		},
		saved);
}

// Whether the partition holds the saved image whole, erased past its end.
bool HoldsSaved(const char *device, const char *image, uint32_t size)
{
	return UPDTBootLoaderHoldsImage(device, image, size, true) == Read::Done;
}

// Whether the partition holds the backup's bytes, all of them.
bool HoldsBackup(const char *device, const char *backup, uint32_t size)
{
	return ReadAlong(device, backup, nullptr, size, [](const char *d, const char *o, const char *, size_t want) {
		       return memcmp(d, o, want) == 0;
	       }) == Read::Done;
}

// What a copy or the partition holds, told against the image.
enum class Loader { Whole, Cut, Unreadable };

// Cut: every byte is the image's (0xFF past its end) or erased, and some that
// the image has are erased: at most a write of the image cut short, or an
// erase, and no boot loader at all. Whole otherwise: the image itself, or
// another boot loader, which nothing here can tell any better. Of the
// partition when device is named, else of the copy.
Loader JudgeLoader(const char *device, const char *copy, const char *image, uint32_t size)
{
	bool cut = false;
	const Read r = ReadAlong(device, device ? nullptr : copy, image, size,
				 [&cut, device](const char *d, const char *o, const char *n, size_t want) {
					 const char *held = device ? d : o;
					 for (size_t i = 0; i < want; ++i) {
						 if (held[i] == n[i])
							 continue;
						 if (held[i] != '\xff')
							 return false;
						 cut = true;
					 }
					 return true;
				 });
	if (r == Read::Failed)
		return Loader::Unreadable;
	return r == Read::Done && cut ? Loader::Cut : Loader::Whole;
}

// PutBack: kept, and put back on the partition before this run's image is
// saved and written (see JudgeEarlierBackup).
enum class Earlier { None, Keep, PutBack, Refuse };

// What to make of the backup an earlier run left. It is kept while it names
// the installed system, is a whole boot loader, and the partition holds
// nothing but what a write of this image or of the backup, cut short, could
// leave: then the partition may hold half a boot loader, and the backup is
// the whole old one. One of another system and anything that is not a backup
// of the whole partition go. One that cannot be placed (no record; no whole
// boot loader; a partition that nothing but a fault explains, a byte cut
// while programmed among them) is left as it is for a repair, and nothing is
// written: it may be all there is of the old boot loader.
Earlier JudgeEarlierBackup(const char *device, const char *backup, const char *image, uint32_t size)
{
	struct stat st;
	if (lstat(backup, &st) != 0)
		return Earlier::None;
	if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) {
		QLOG(LOG_ERR, "remove %s: not a backup of the whole partition", backup);
		UPDTBootLoaderRemoveBackup(backup);
		return Earlier::None;
	}
	char record[kPathMax], text[kUpdtIdentityMax];
	ssize_t len = -1;
	if (RecordPath(record, sizeof(record), backup)) {
		qlibc::UniqueFd fd(UPDTOpenRegular(record, true));
		if (fd)
			len = UPDTReadAll(fd.get(), text, sizeof(text));
	}
	const std::string_view saved(text, len > 0 ? static_cast<size_t>(len) : 0);
	char what[kPathMax + 32];
	snprintf(what, sizeof(what), "the boot loader backup %s", backup);
	int same = UPDTIdentityJudge(saved.data(), saved.size(), what);
	if (same == 0) {
		QLOG(LOG_ERR, "remove %s: it is of another system", backup);
		UPDTBootLoaderRemoveBackup(backup);
		return Earlier::None;
	}
	// A copy taken of a half-written partition is no old boot loader.
	const Loader copy = same > 0 ? JudgeLoader(nullptr, backup, image, size) : Loader::Unreadable;
	if (copy == Loader::Cut)
		QLOG(LOG_ERR, "%s is no whole boot loader", backup);
	// A partition that cannot be read may hold half a boot loader: its
	// backup stays.
	Read over = copy == Loader::Whole ? HalfWrittenOver(device, backup, image, size) : Read::Failed;
	// An earlier run of the change may have written another patch's image.
	char written[kPathMax];
	struct stat ws;
	bool overSaved = false;
	if (over == Read::Stopped && WrittenPath(written, sizeof(written), backup) && lstat(written, &ws) == 0) {
		// Written whole, the backup was as good as gone: that run removes
		// it next.
		if (HoldsSaved(device, written, size)) {
			QLOG(LOG_ERR, "remove %s: the partition holds what an earlier run wrote over it, whole", backup);
			UPDTBootLoaderRemoveBackup(backup);
			return Earlier::None;
		}
		over = HalfWrittenOver(device, backup, written, size, true);
		overSaved = true;
	}
	if (over == Read::Done) {
		QLOG(LOG_ERR, "keep %s from an earlier run as the backup", backup);
		// Cut short with the saved image, which this run replaces: the
		// partition is to hold only what the backup and this image explain.
		return overSaved ? Earlier::PutBack : Earlier::Keep;
	}
	// Written whole since, the partition holds the new boot loader, which is
	// explained above; anything else is no sign that the backup is stale.
	if (over == Read::Stopped)
		QLOG(LOG_ERR, "%s holds bytes that no cut write of either boot loader explains", device);
	QLOG(LOG_ERR, "cannot tell whether %s may be put back; it is left as it is", backup);
	// The operator's way out: the kept copy is a whole boot loader of this
	// system. A NOR write only clears bits: the partition is unlocked and
	// erased first, as the updater's own write does.
	if (over == Read::Stopped)
		QLOG(LOG_ERR,
		     "%s is the old boot loader: write it to %s (flash_unlock %s && flash_erase %s 0 0 && flashcp %s %s), "
		     "then run the same command again",
		     backup, device, device, device, backup, device);
	return Earlier::Refuse;
}

// The record of a backup taken now, on the disk before the backup is.
bool WriteBackupRecord(const char *backup, const char *dir)
{
	char record[kPathMax], text[kUpdtIdentityMax];
	if (!RecordPath(record, sizeof(record), backup) || UPDTIdentityRecord(kBackupStage, text, sizeof(text)) != 0)
		return false;
	if (unlink(record) != 0 && errno != ENOENT)
		return false;
	qlibc::UniqueFd out(open(record, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	return out && UPDTWriteAll(out.get(), text, strlen(text)) && fsync(out.get()) == 0 &&
	       close(out.release()) == 0 && UPDTSyncPath(dir);
}

} // namespace

void UPDTBootLoaderRemoveBackup(const char *backup)
{
	unlink(backup);
	char record[kPathMax];
	if (RecordPath(record, sizeof(record), backup))
		unlink(record);
	if (WrittenPath(record, sizeof(record), backup))
		unlink(record);
}

Read UPDTBootLoaderHoldsImage(const char *device, const char *image, uint32_t size, bool saved)
{
	return ReadAlong(
		device, nullptr, image, size,
		[](const char *d, const char *, const char *n, size_t want) { return memcmp(d, n, want) == 0; }, saved);
}

int UPDTBackupBootLoader(const char *device, const char *dir, const char *backup, const char *image, uint32_t size)
{
	switch (JudgeEarlierBackup(device, backup, image, size)) {
	case Earlier::Keep:
		return 0;
	case Earlier::PutBack:
		QLOG(LOG_ERR, "put %s back on %s before it is written again", backup, device);
		return UPDTRestoreDevice(backup, device, kBackupBlock) == 0 ? 0 : -1;
	case Earlier::Refuse:
		return -1;
	case Earlier::None:
		break;
	}
	char part[kPathMax], written[kPathMax];
	if (!UPDTFormat(part, sizeof(part), "%s%s", backup, kBackupPartSuffix) ||
	    !WrittenPath(written, sizeof(written), backup))
		return -1;
	// An image saved beside a backup of another change tells nothing of this one.
	if (unlink(written) != 0 && errno != ENOENT)
		return -1;
	if (UPDTDumpDevice(device, part, kBackupBlock) != 0) {
		unlink(part);
		return -1;
	}
	// Half the new boot loader, or an erased partition, is nothing to put
	// back: the partition is left as it is.
	if (JudgeLoader(nullptr, part, image, size) != Loader::Whole) {
		QLOG(LOG_ERR, "%s is no whole boot loader to copy", device);
		unlink(part);
		return -1;
	}
	if (!WriteBackupRecord(backup, dir) || rename(part, backup) != 0 || !UPDTSyncPath(dir)) {
		unlink(part);
		return -1;
	}
	return 0;
}

int UPDTBootLoaderSaveWritten(const char *backup, const char *dir, const char *image)
{
	char written[kPathMax], part[kPathMax];
	if (!WrittenPath(written, sizeof(written), backup) ||
	    !UPDTFormat(part, sizeof(part), "%s%s", written, kBackupPartSuffix))
		return -1;
	if (UPDTCopyPatchFile(image, part) != 0 || !UPDTSyncPath(part) || rename(part, written) != 0 ||
	    !UPDTSyncPath(dir)) {
		unlink(part);
		return -1;
	}
	return 0;
}

bool UPDTPutBackBootLoader(const char *op, const char *backup, const char *device, const char *image, uint32_t size)
{
	if (JudgeLoader(nullptr, backup, image, size) != Loader::Whole) {
		UPDT_LOG_AS(op, "fail to roll back uboot");
		QLOG(LOG_ERR, "%s is no whole boot loader; it is left as it is", backup);
		return false;
	}
	if (UPDTRestoreDevice(backup, device, kBackupBlock) == 0) {
		UPDTBootLoaderRemoveBackup(backup);
		return true;
	}
	UPDT_LOG_AS(op, "fail to roll back uboot");
	QLOG(LOG_ERR, "the old boot loader is kept in %s", backup);
	return false;
}

bool UPDTBootLoaderCopyPath(char *path, size_t size, const char *name)
{
	// A copy the record of this chain does not list is no copy of its own.
	std::string where;
	return UPDTChangeWhere(UPDT_STATE_BOOT_LOADER, &where) != 0 && UPDTBootBackupPath(path, size, name);
}

extern "C" int UPDTBootLoaderRestore(void)
{
	PATCHINFO entry = gBootLoaderEntry;
	char backup[kPathMax];
	struct stat st;
	if (!UPDTBootLoaderCopyPath(backup, sizeof(backup), entry.file) || lstat(backup, &st) != 0)
		return 0;
	// The backup is judged as the rewrite judges one an earlier run left:
	// against the patch's image and the partition as it is.
	const char *device = SzUPDTGetDeviceByName(entry.part);
	if (!device || UPDTBootLoaderImageLength(entry.file, &entry.datalen) != 0 ||
	    FillupPatchInfoWithSpecifiedMTD(&entry) != 0 || HoldsBackup(device, backup, entry.size))
		return 0;
	switch (JudgeEarlierBackup(device, backup, entry.file, entry.size)) {
	case Earlier::None:
		return 0;
	case Earlier::Refuse:
		QLOG(LOG_ERR, "the boot loader on %s is not put back from %s", device, backup);
		return -1;
	// Cut short with this image or with one an earlier run of the change
	// wrote: either way the partition holds no whole boot loader.
	case Earlier::Keep:
	case Earlier::PutBack:
		break;
	}
	if (!UPDTPutBackBootLoader(__func__, backup, device, entry.file, entry.size))
		return -1;
	QLOG(LOG_ERR, "the boot loader is put back from %s", backup);
	return 0;
}

int UPDTCheckBootLoaderCut(int bootDevice, bool skipsFlash)
{
	PATCHINFO entry = gBootLoaderEntry;
	char copy[kPathMax];
	struct stat st;
	if (!bootDevice || !UPDTBootLoaderCopyPath(copy, sizeof(copy), entry.file))
		return 0;
	if (lstat(copy, &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
		return 0;
	// A run that writes it again judges the copy against the partition itself.
	off_t size = 0;
	if (!skipsFlash && UPDTPatchFileSize(entry.file, &size) == 0)
		return 0;
	// A run that skips the flash has not looked up its partitions.
	if (skipsFlash)
		UPDTSetupImageTables(bootDevice);
	const char *device = SzUPDTGetDeviceByName(entry.part);
	char written[kPathMax];
	// Whole, the old boot loader or the one written over it: the copy may go
	// with the change.
	if (device && FillupPatchInfoWithSpecifiedMTD(&entry) == 0 &&
	    (HoldsBackup(device, copy, entry.size) ||
	     (WrittenPath(written, sizeof(written), copy) && lstat(written, &st) == 0 &&
	      HoldsSaved(device, written, entry.size))))
		return 0;
	QLOG(LOG_ERR,
	     "the boot loader %s was left half written by a run of %s, the old one is kept in %s: run it again with a "
	     "patch that holds [%s]%s, nothing is changed",
	     device ? device : entry.part, gszUpdaterDir, copy, entry.file, skipsFlash ? " and no noflashupdate file" : "");
	return -1;
}

int UPDTBootLoaderCopyLeft(const char *volume)
{
	char copy[kPathMax];
	struct stat st;
	if (!UPDTBootBackupPathOn(volume, copy, sizeof(copy), gBootLoaderEntry.file))
		return -1;
	if (lstat(copy, &st) == 0)
		return 1;
	return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

void UPDTBootLoaderCopyRetire(const char *volume)
{
	char copy[kPathMax], dir[kPathMax];
	struct stat st;
	if (!UPDTBootBackupPathOn(volume, copy, sizeof(copy), gBootLoaderEntry.file) ||
	    !UPDTBootBackupPathOn(volume, dir, sizeof(dir), nullptr) || lstat(copy, &st) != 0)
		return;
	QLOG(LOG_ERR, "remove %s: the change that took it has ended", copy);
	UPDTBootLoaderRemoveBackup(copy);
	UPDTSyncPath(dir);
}
