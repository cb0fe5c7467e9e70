// Steps of the flash phase: the patch's boot-loader script, the rewrite of the
// boot loader partition on boot-device systems (its copy of the old boot
// loader is kept in updater_boot_loader_copy.cpp), and the flash-partition
// sequence of systems without a boot device.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// Every ending of the rewrite reports the flash phase done.
struct ProgressAtEnd {
	~ProgressAtEnd() { UPDTSetProgress(UPDT_PHASE_FLASH, 100); }
};

} // namespace

int UPDTBootLoaderImageLength(const char *file, uint32_t *length)
{
	struct stat st;
	qlibc::UniqueFd image(UPDTOpenPatchFile(file));
	if (!image || fstat(image.get(), &st) != 0)
		return -1;
	*length = static_cast<uint32_t>(st.st_size);
	return 0;
}

extern "C" int UpdateUBootWithQuorbootPresent(void)
{
	ProgressAtEnd progress;
	PATCHINFO entry = gBootLoaderEntry;

	if (KernelSkipFlag()) {
		QLOG(LOG_ERR, "%s Flag found, skipping uboot update\n", kSkipFlag);
		return 0;
	}

	if (UPDTBootLoaderImageLength(entry.file, &entry.datalen) != 0) {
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
		const UPDTBootLoaderRead held = device && FillupPatchInfoWithSpecifiedMTD(&part) == 0
							? UPDTBootLoaderHoldsImage(device, entry.file, part.size)
							: UPDTBootLoaderRead::Failed;
		if (held == UPDTBootLoaderRead::Failed) {
			QLOG(LOG_ERR, "cannot tell whether %s is on the boot loader partition already", entry.file);
			QLOG(LOG_ERR, "failed to Update Uboot in MTD");
			return UPDT_ERR_BOOT_PARTITION;
		}
		if (held == UPDTBootLoaderRead::Done) {
			syslog(LOG_ERR, "Skipping %s due to the checksum matches", entry.file);
			// A run stopped between its write and the removal of its backup
			// left the new image in place: that backup is older than the
			// partition.
			if (haveBackupPath && lstat(backup, &st) == 0) {
				QLOG(LOG_ERR, "remove %s: the partition holds the new image", backup);
				UPDTBootLoaderRemoveBackup(backup);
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
	    UPDTBackupBootLoader(device, dir, backup, entry.file, entry.size) != 0 ||
	    UPDTBootLoaderSaveWritten(backup, dir, entry.file) != 0) {
		UPDT_LOG_OP("Backup Target MTD failed.");
		QLOG(LOG_ERR, "failed to Update Uboot in MTD");
		return UPDT_ERR_BOOT_PARTITION;
	}

	if (UpdMTDWithSpecifiedPatchInfo(&entry) == 0) {
		UPDTBootLoaderRemoveBackup(backup);
		return 0;
	}

	UPDT_LOG_OP("fail to patch new binaries, rolling back!!");
	if (UPDTPutBackBootLoader(__func__, backup, device, entry.file, entry.size))
		return 0;
	QLOG(LOG_ERR, "failed to Update Uboot in MTD");
	return UPDT_ERR_BOOT_PARTITION;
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
