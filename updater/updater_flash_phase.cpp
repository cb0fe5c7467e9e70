// Steps of the flash phase: the patch's boot-loader script, the rewrite of the
// boot loader partition on boot-device systems, and the flash-partition
// sequence of systems without a boot device.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "raii.h"
#include "quorhw/mtd.h"
#include "updater.h"
#include "updater_boot_internal.h"
#include "updater_chain_internal.h"
#include "updater_exec_internal.h"
#include "updater_flash_internal.h"
#include "updater_identity_internal.h"
#include "updater_patch_files.h"

// Messages that name the operation, not the file.
#define UPDT_LOG_OP(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// Messages of a step split out of an operation, under the operation's name.
#define UPDT_LOG_AS(name, fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, (name), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// Messages of the attempt loop: file, line and operation.
#define UPDT_LOG_TRY(fmt, ...) \
	syslog(LOG_ERR, "%s:%d(%s) " fmt, __FILE_NAME__, __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr const char *kUbootScript = "uboot_do_upd.sh";
constexpr const char *kCmdline = "/proc/cmdline";
constexpr const char *kSkipFlag = "skip_uboot_upd";
constexpr const char *kProcMtd = "/proc/mtd";
constexpr int kCmdlineReads = 3;
constexpr int kAttempts = 3;
constexpr int kWriteBlock = 16384;
constexpr int kVerifyBlock = 8192;
constexpr int kBackupBlock = 16384;
constexpr size_t kPathMax = 4096;
constexpr size_t kMtdNameMax = 31;
constexpr size_t kMtdDeviceMax = 15;

// A cut path would name some other file.
bool JoinPath(char *dst, size_t size, const char *fmt, const char *a, const char *b, const char *c = nullptr)
{
	int n = c ? snprintf(dst, size, fmt, a, b, c) : snprintf(dst, size, fmt, a, b);
	return n >= 0 && static_cast<size_t>(n) < size;
}

// getline's buffer.
struct LineBuffer {
	char *text = nullptr;
	size_t cap = 0;
	~LineBuffer() { free(text); }
	bool Next(FILE *fp) { return getline(&text, &cap, fp) >= 0; }
};

// One pass over the command line: 1 when a line holds the flag.
int CmdlineHasFlag(FILE *fp)
{
	rewind(fp);
	LineBuffer line;
	while (line.Next(fp))
		if (strstr(line.text, kSkipFlag))
			return 1;
	return 0;
}

// The kernel's word on skipping the rewrite: 1 set, 0 not set or unreadable.
// Up to three reads, each miss followed by a second's wait, as the boot
// scripts expect of this step.
int KernelSkipFlag()
{
	qlibc::UniqueFile fp(fopen(kCmdline, "re"));
	if (!fp) {
		syslog(LOG_ERR, "Cannot execute %s", kCmdline);
		return 0;
	}
	for (int i = 0; i < kCmdlineReads; ++i) {
		if (CmdlineHasFlag(fp.get()))
			return 1;
		sleep(1);
	}
	return 0;
}

// A word of 1 to 8 hexadecimal digits.
bool ParseHex(const char *word, size_t len, uint32_t *value)
{
	if (len == 0 || len > 8)
		return false;
	uint32_t v = 0;
	for (size_t i = 0; i < len; ++i) {
		char c = word[i];
		int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
		if (d < 0)
			return false;
		v = v << 4 | static_cast<uint32_t>(d);
	}
	*value = v;
	return true;
}

struct MtdLine {
	char device[kMtdDeviceMax + 1];
	uint32_t size;
	uint32_t erasesize;
	char name[kMtdNameMax + 1];
};

// The next blank-separated word of *p; its length in *len.
const char *NextWord(const char **p, size_t *len)
{
	const char *s = *p;
	while (*s == ' ' || *s == '\t')
		++s;
	const char *e = s;
	while (*e && *e != ' ' && *e != '\t' && *e != '\n' && *e != '\r')
		++e;
	*len = static_cast<size_t>(e - s);
	*p = e;
	return s;
}

// "mtd0: 00040000 00010000 "RedBoot"". The name is the rest of the line
// without its quotes, so names with blanks ("RedBoot Config") read whole.
bool ParseMtdLine(const char *line, MtdLine *out)
{
	const char *p = line;
	size_t len;
	const char *word = NextWord(&p, &len);
	if (len < 2 || len > kMtdDeviceMax || word[len - 1] != ':')
		return false;
	memcpy(out->device, word, len - 1);
	out->device[len - 1] = '\0';
	word = NextWord(&p, &len);
	if (!ParseHex(word, len, &out->size))
		return false;
	word = NextWord(&p, &len);
	if (!ParseHex(word, len, &out->erasesize))
		return false;
	while (*p == ' ' || *p == '\t')
		++p;
	len = strlen(p);
	while (len > 0 && (p[len - 1] == '\n' || p[len - 1] == '\r' || p[len - 1] == ' ' || p[len - 1] == '\t'))
		--len;
	if (len < 2)
		return false;
	// The first and last characters are the quotes.
	len -= 2;
	if (len > kMtdNameMax)
		len = kMtdNameMax;
	memcpy(out->name, p + 1, len);
	out->name[len] = '\0';
	return true;
}

// A boot-loader backup is whole only under its own name: it is made under
// this one and renamed once checked and on the disk.
constexpr const char *kBackupPartSuffix = ".new";

// Beside the backup: the record of the system it saved and the patch whose
// write it guards, made before the backup takes its name.
constexpr const char *kBackupRecordSuffix = ".system";
constexpr const char *kBackupStage = "boot loader";

bool RecordPath(char *out, size_t size, const char *backup)
{
	return JoinPath(out, size, "%s%s", backup, kBackupRecordSuffix);
}

// Beside the backup: the image a run of the change writes over it, saved
// before the erase. A later run of the change may bring another image; this
// one still tells what the partition can hold.
constexpr const char *kWrittenSuffix = ".written";

bool WrittenPath(char *out, size_t size, const char *backup)
{
	return JoinPath(out, size, "%s%s", backup, kWrittenSuffix);
}

// The backup goes first, then its record and the image written over it: a
// record alone vouches for nothing.
void RemoveBackup(const char *backup)
{
	unlink(backup);
	char record[kPathMax];
	if (RecordPath(record, sizeof(record), backup))
		unlink(record);
	if (WrittenPath(record, sizeof(record), backup))
		unlink(record);
}

enum class Read { Done, Stopped, Failed };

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

// Whether the partition holds the image whole, erased past its end: Done
// when it does, Stopped when it does not. The image is the patch's file, or
// with saved, a file saved beside the backup.
Read HoldsImage(const char *device, const char *image, uint32_t size, bool saved = false)
{
	return ReadAlong(
		device, nullptr, image, size,
		[](const char *d, const char *, const char *n, size_t want) { return memcmp(d, n, want) == 0; }, saved);
}

// Whether the partition holds the saved image whole, erased past its end.
bool HoldsSaved(const char *device, const char *image, uint32_t size)
{
	return HoldsImage(device, image, size, true) == Read::Done;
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
		RemoveBackup(backup);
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
		RemoveBackup(backup);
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
			RemoveBackup(backup);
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

// The old boot loader into backup, on the disk before anything is erased. A
// backup an earlier run left is kept when it still stands for the partition
// (see JudgeEarlierBackup), and put back first over an image of the change
// cut short. 0 or -1.
int BackupBootLoader(const char *device, const char *dir, const char *backup, const char *image, uint32_t size)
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
	if (!JoinPath(part, sizeof(part), "%s%s", backup, kBackupPartSuffix) ||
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

// The image about to be written over backup, saved beside it and on the disk
// before the erase. 0 or -1.
int SaveWritten(const char *backup, const char *dir, const char *image)
{
	char written[kPathMax], part[kPathMax];
	if (!WrittenPath(written, sizeof(written), backup) ||
	    !JoinPath(part, sizeof(part), "%s%s", written, kBackupPartSuffix))
		return -1;
	if (UPDTCopyPatchFile(image, part) != 0 || !UPDTSyncPath(part) || rename(part, written) != 0 ||
	    !UPDTSyncPath(dir)) {
		unlink(part);
		return -1;
	}
	return 0;
}

// The size of the boot loader's image as the patch files' check kept it,
// which is what is written. 0, or -1 with errno.
int ImageLength(const char *file, uint32_t *length)
{
	struct stat st;
	qlibc::UniqueFd image(UPDTOpenPatchFile(file));
	if (!image || fstat(image.get(), &st) != 0)
		return -1;
	*length = static_cast<uint32_t>(st.st_size);
	return 0;
}

// The old boot loader back from its copy, which then goes; a copy that could
// not be put back stays for a repair. The restore erases before writing and
// reads the bytes back: a copy over unerased flash would only AND the old and
// new bits. A copy that is no whole boot loader is not written at all.
bool PutBackBootLoader(const char *op, const char *backup, const char *device, const char *image, uint32_t size)
{
	if (JudgeLoader(nullptr, backup, image, size) != Loader::Whole) {
		UPDT_LOG_AS(op, "fail to roll back uboot");
		QLOG(LOG_ERR, "%s is no whole boot loader; it is left as it is", backup);
		return false;
	}
	if (UPDTRestoreDevice(backup, device, kBackupBlock) == 0) {
		RemoveBackup(backup);
		return true;
	}
	UPDT_LOG_AS(op, "fail to roll back uboot");
	QLOG(LOG_ERR, "the old boot loader is kept in %s", backup);
	return false;
}

// Every ending of the rewrite reports the flash phase done.
struct ProgressAtEnd {
	~ProgressAtEnd() { UPDTSetProgress(UPDT_PHASE_FLASH, 100); }
};

} // namespace

extern "C" int UpdateUBootWithQuorbootPresent(void)
{
	ProgressAtEnd progress;
	PATCHINFO entry = gBootLoaderEntry;

	if (KernelSkipFlag()) {
		QLOG(LOG_ERR, "%s Flag found, skipping uboot update\n", kSkipFlag);
		return 0;
	}

	if (ImageLength(entry.file, &entry.datalen) != 0) {
		if (errno == ENOENT) {
			QLOG(LOG_ERR, "%s(%d): file [%s] not included in the patch package, skipping uboot update",
			     __func__, __LINE__, entry.file);
			return 0;
		}
		QLOG(LOG_ERR, "%s cannot be used [%m]", entry.file);
		QLOG(LOG_ERR, "failed to Update Uboot in MTD");
		return UPDT_ERR_BOOT_PARTITION;
	}
	struct stat st;
	const char *device = SzUPDTGetDeviceByName(entry.part);
	char dir[kPathMax], backup[kPathMax];
	bool haveBackupPath = UPDTBootBackupPath(backup, sizeof(backup), entry.file);
	int differs = UPDTCompareImageWithMTD(entry.file, entry.datalen);
	// Neither the same nor different: the step fails before anything is
	// erased, and a rewrite that is needed is not passed over unseen.
	if (differs < 0) {
		QLOG(LOG_ERR, "cannot tell whether %s is on the boot loader partition already", entry.file);
		QLOG(LOG_ERR, "failed to Update Uboot in MTD");
		return UPDT_ERR_BOOT_PARTITION;
	}
	// A matching checksum is no proof: the rewrite is passed over, and the
	// copy of the old boot loader goes, only when every byte of the
	// partition is the image's, erased past its end. Half of another
	// patch's image may sum alike and hold this one's bytes up to its length.
	if (differs == 0) {
		PATCHINFO part = entry;
		const Read held = device && FillupPatchInfoWithSpecifiedMTD(&part) == 0
					  ? HoldsImage(device, entry.file, part.size)
					  : Read::Failed;
		if (held == Read::Failed) {
			QLOG(LOG_ERR, "cannot tell whether %s is on the boot loader partition already", entry.file);
			QLOG(LOG_ERR, "failed to Update Uboot in MTD");
			return UPDT_ERR_BOOT_PARTITION;
		}
		if (held == Read::Done) {
			syslog(LOG_ERR, "Skipping %s due to the checksum matches", entry.file);
			// A run stopped between its write and the removal of its backup
			// left the new image in place: that backup is older than the
			// partition.
			if (haveBackupPath && lstat(backup, &st) == 0) {
				QLOG(LOG_ERR, "remove %s: the partition holds the new image", backup);
				RemoveBackup(backup);
			}
			return 0;
		}
		QLOG(LOG_ERR, "%s sums as %s but does not hold it whole: it is written again", device, entry.file);
	}

	if (FillupPatchInfoWithSpecifiedMTD(&entry) != 0) {
		UPDT_LOG_OP("Filling up the Patch info failed, skipping uBoot update.");
		return 0;
	}

	// Nothing is erased without a verified copy of the old boot loader, in
	// group mode too: it is all there is to put back.
	if (!haveBackupPath || !device || !UPDTBootBackupDir(dir, sizeof(dir)) ||
	    BackupBootLoader(device, dir, backup, entry.file, entry.size) != 0 || SaveWritten(backup, dir, entry.file) != 0) {
		UPDT_LOG_OP("Backup Target MTD failed.");
		QLOG(LOG_ERR, "failed to Update Uboot in MTD");
		return UPDT_ERR_BOOT_PARTITION;
	}

	if (UpdMTDWithSpecifiedPatchInfo(&entry) == 0) {
		RemoveBackup(backup);
		return 0;
	}

	UPDT_LOG_OP("fail to patch new binaries, rolling back!!");
	if (PutBackBootLoader(__func__, backup, device, entry.file, entry.size))
		return 0;
	QLOG(LOG_ERR, "failed to Update Uboot in MTD");
	return UPDT_ERR_BOOT_PARTITION;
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
	if (!device || ImageLength(entry.file, &entry.datalen) != 0 || FillupPatchInfoWithSpecifiedMTD(&entry) != 0 ||
	    HoldsBackup(device, backup, entry.size))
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
	if (!PutBackBootLoader(__func__, backup, device, entry.file, entry.size))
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

extern "C" int QUORRedBootUpdCheckAndApply(void)
{
	// The script runs only as the patch files' check kept it.
	qlibc::UniqueFd script(UPDTOpenPatchFile(kUbootScript));
	if (!script && errno == ENOENT) {
		QLOG(LOG_ERR, "%s(%d): Skip bootloader update, no %s exists", __func__, __LINE__, kUbootScript);
		return 0;
	}
	if (!script) {
		QLOG(LOG_ERR, "%s cannot be used [%m]", kUbootScript);
		QLOG(LOG_ERR, "fail to check if the uboot update is needed");
		return UPDT_ERR_PREPARE_IMAGES;
	}
	// The shell reads the checked file through its own descriptor: the name
	// may stand for something else by now. The script still gets its name as
	// $0 (and -g as $1), as it always has: it may find its own files beside it.
	char checked[32];
	char source[48] = "";
	bool named = UPDTPatchFileName(checked, sizeof(checked), script.get());
	if (named) {
		int n = snprintf(source, sizeof(source), ". %s", checked);
		named = n > 0 && static_cast<size_t>(n) < sizeof(source);
	}
	const char *argv[] = {"/bin/sh", "-c", source, kUbootScript, gIsGroupUpdate ? "-g" : nullptr, nullptr};
	// The script decides for itself whether anything is to be done: its exit
	// status means nothing here, only a shell that cannot start does.
	if (!named || UPDTRunWords(argv, UPDTOutput::Inherit, nullptr, script.get()) < 0) {
		const char *shown[] = {"/bin/sh", kUbootScript, gIsGroupUpdate ? "-g" : nullptr, nullptr};
		char cmd[kPathMax];
		UPDTJoinWords(shown, cmd, sizeof(cmd));
		QLOG(LOG_ERR, "%s(%d):Execute %s Error", __func__, __LINE__, cmd);
		QLOG(LOG_ERR, "fail to check if the uboot update is needed");
		return UPDT_ERR_PREPARE_IMAGES;
	}
	return 0;
}

extern "C" int FillupPatchInfoWithSpecifiedMTD(PATCHINFO *entry)
{
	if (!entry || !entry->part) {
		QLOG(LOG_ERR, "%s(%d):Invalid parameters.", __func__, __LINE__);
		return -1;
	}
	qlibc::UniqueFile fp(fopen(kProcMtd, "re"));
	if (!fp)
		return -1;
	return UPDTFillPatchInfoFromMtdList(fp.get(), entry);
}

int UPDTFillPatchInfoFromMtdList(FILE *fp, PATCHINFO *entry)
{
	LineBuffer line;
	// The first line holds the column titles.
	bool more = line.Next(fp);
	uint32_t start = 0;
	while (more && line.Next(fp)) {
		MtdLine m;
		if (!ParseMtdLine(line.text, &m))
			break;
		if (strncmp(m.name, entry->part, kMtdNameMax + 1) == 0) {
			if (m.erasesize == 0) {
				UPDT_LOG_AS("FillupPatchInfoWithSpecifiedMTD", "erase size of %s is 0", m.device);
				return -1;
			}
			uint64_t need = (static_cast<uint64_t>(entry->datalen) + m.erasesize - 1) / m.erasesize;
			entry->size = m.size;
			entry->start = start;
			entry->balance = static_cast<int32_t>(static_cast<uint32_t>(m.size / m.erasesize - need));
			entry->delta = 0;
			entry->fneedupdate = 1;
			return 0;
		}
		start += m.size;
	}
	QLOG(LOG_ERR, "%s(%d): %s not found in system MTD devices.", "FillupPatchInfoWithSpecifiedMTD", __LINE__,
	     entry->part);
	return -1;
}

extern "C" int UpdMTDWithSpecifiedPatchInfo(const PATCHINFO *entry)
{
	if (!entry || !entry->part || !entry->file) {
		QLOG(LOG_ERR, "%s(%d):Invalid parameters.", __func__, __LINE__);
		return -1;
	}
	if (!entry->fneedupdate) {
		QLOG(LOG_ERR, "%s(%d): skip updating %s.", __func__, __LINE__, entry->part);
		return -1;
	}
	const char *device = SzUPDTGetDeviceByName(entry->part);
	if (!device) {
		UPDT_LOG_OP("fail to get device path");
		return -1;
	}
	char source[kPathMax];
	if (!JoinPath(source, sizeof(source), "%s/%s", UPDTPatchDir(), entry->file)) {
		UPDT_LOG_OP("path too long: %s/%s", gszUpdaterDir, entry->file);
		return -1;
	}
	for (int i = 0; i < kAttempts; ++i) {
		ssize_t attempt = i;
		if (QUORMTDUnlock(device) != 0) {
			syslog(LOG_ERR, "%s: unlock [%s] fail", __func__, device);
			continue;
		}
		UPDT_LOG_TRY("Try to Erase MTD Partition(%s), [%zd/%d]...", device, attempt, kAttempts);
		if (QUORMTDErasePartition(device) != 0) {
			syslog(LOG_ERR, "%s: QUORMTDErasePartition() fail", __func__);
			continue;
		}
		UPDT_LOG_TRY("Try to Write MTD Partition(%s), [%zd/%d]...", device, attempt, kAttempts);
		if (UPDTCopyFile(source, device, entry->datalen, kWriteBlock) != 0)
			continue;
		UPDT_LOG_TRY("Try to Verify MTD Partition(%s), [%zd/%d]...", device, attempt, kAttempts);
		if (UPDTVerifyFile(source, device, entry->datalen, kVerifyBlock) != 0)
			continue;
		syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, entry->part);
		return 0;
	}
	UPDT_LOG_TRY("Try to Update [%s] %zd counts failed ...", device, static_cast<ssize_t>(kAttempts));
	return -1;
}

extern "C" UPDTPhaseResult UPDTFlashPartitionSequence(FisDirectoryEntry **entries, int *count)
{
	UPDTPhaseResult r = {UPDT_OK, UPDT_PHASE_FLASH, 0};
	if (!entries || !count) {
		UPDT_LOG_OP("parameter error");
		r.err = UPDT_ERR_READ_FIS;
		return r;
	}
	*entries = nullptr;
	*count = 0;

	int bytes = 0;
	if (QUORMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &bytes) < 0) {
		QLOG(LOG_ERR, "fail to get partition info");
		r.err = UPDT_ERR_READ_FIS;
		return r;
	}
	// An empty directory still gets a buffer, which the reader then refuses.
	auto *buf = static_cast<FisDirectoryEntry *>(malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1));
	if (!buf) {
		int err = errno;
		QLOG(LOG_ERR, "malloc fail, errno = %d, %s", err, strerror(err));
		r.err = UPDT_ERR_BOOT_PARTITION;
		return r;
	}
	*entries = buf;
	int n = QUORMTDGetPartitionInfo(gszDevMtdPartition, buf, bytes, &bytes);
	if (n < 0) {
		QLOG(LOG_ERR, "fail to get partition info");
		r.err = UPDT_ERR_READ_FIS;
		return r;
	}
	*count = n;

	QLOG(LOG_ERR, "number of partitions = [%d]", n);
	for (int i = 0; i < n; ++i)
		QLOG(LOG_ERR, "[%.16s]  0x%08X  0x%08X  0x%08X\n", buf[i].name, buf[i].flash_base, buf[i].size,
		     buf[i].data_length);

	// A complete backup set left by an interrupted run is this run's backup,
	// and its recorded entries are the old places and sizes: the plan and
	// the roll-back start from them, not from a directory it may have changed.
	// A group run takes no backup and plans from the set's entries too; the
	// partitions it does not write must still end up as the set holds them.
	int reused = gIsGroupUpdate ? UPDTFindBackupToSettle(buf, n) : UPDTFindCompleteBackup(buf, n);
	if (reused < 0) {
		QLOG(LOG_ERR, "fail to backup old patch info ");
		r.err = UPDT_ERR_BACKUP;
		return r;
	}

	const bool emmc = gSupportEmmcBoot != 0;
	UPDTSetProgress(UPDT_PHASE_FLASH, emmc ? 60 : 10);
	if (UPDTInitPatchInfo(buf, n) != 0) {
		QLOG(LOG_ERR, "fail to initialize patch info ");
		r.err = UPDT_ERR_PREPARE_IMAGES;
		return r;
	}
	// A set carried over from another unit with its patch directory passes
	// for this unit's when neither serial number could be read: the
	// partitions no run writes tell, before anything is written.
	if (reused && UPDTCheckBackupUnit() != 0) {
		QLOG(LOG_ERR, "fail to backup old patch info ");
		r.err = UPDT_ERR_BACKUP;
		return r;
	}
	UPDTSetProgress(UPDT_PHASE_FLASH, emmc ? 70 : 20);
	// A change whose flash set went with its directory takes no new one: it
	// could only hold what that change left half written.
	if (!gIsGroupUpdate && !reused && !UPDTChangeFlashSetLost()) {
		if (UPDTCheckPartitionBounds(buf, n) != 0) {
			QLOG(LOG_ERR, "fail to get partition info");
			r.err = UPDT_ERR_READ_FIS;
			return r;
		}
		if (UPDTBackupOldPartition(buf, n) != 0) {
			QLOG(LOG_ERR, "fail to backup old patch info ");
			r.err = UPDT_ERR_BACKUP;
			return r;
		}
	}
	UPDTSetProgress(UPDT_PHASE_FLASH, emmc ? 80 : 60);
	// The set of an interrupted run goes once the run ends: what it did not
	// write must hold the set's bytes by then, not what that run half wrote.
	if (UPDTDoPatch(buf, n) != 0 || UPDTSettleBackup() != 0) {
		QLOG(LOG_ERR, "fail to patch new binaries!!");
		r.err = UPDT_ERR_FLASH_WRITE;
		r.rollBack = 1;
		return r;
	}
	UPDTSetProgress(UPDT_PHASE_FLASH, 100);
	QLOG(LOG_ERR, "==== Finish flash update ====");
	return r;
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
	RemoveBackup(copy);
	UPDTSyncPath(dir);
}
