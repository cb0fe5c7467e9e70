// The partition directory read from its device, then the lookups, the planning and the re-partitioning over it.
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "updater.h"
#include "updater_flash_internal.h"

namespace {

constexpr size_t kEntry = sizeof(FisDirectoryEntry);
// The image files of the flash set that may stand in the patch directory; the
// boot loader's is never there (its comparison runs the checksum tool).
const char *const kFiles[] = {"zImage", "rd.bin", "vendor", "RedBoot Config", "FIS directory"};

bool Same(const std::string &a, const std::string &b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); ++i) {
		char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i];
		char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] - 'A' + 'a' : b[i];
		if (x != y)
			return false;
	}
	return true;
}

std::string NameOf(const FisDirectoryEntry &e)
{
	return std::string(e.name, strnlen(e.name, sizeof(e.name)));
}

int ModelIdx(const std::string &name, const FisDirectoryEntry *dir, int n)
{
	for (int i = 0; i < n; ++i)
		if (Same(NameOf(dir[i]), name))
			return i;
	return -1;
}

bool ModelFixed(const std::string &name)
{
	return Same(name, "vendor") || Same(name, "RedBoot Config") || Same(name, "FIS directory");
}

int32_t Balance(uint32_t size, uint64_t bytes, uint32_t eb)
{
	return static_cast<int32_t>(static_cast<uint32_t>(size / eb - (bytes + eb - 1) / eb));
}

// The planning as the flash phase defines it; the filled table in want.
int ModelPlan(const FisDirectoryEntry *dir, int n, uint32_t eb, const int64_t fileSize[], PATCHINFO *want)
{
	if (eb == 0)
		return -1;
	uint32_t dirBase = 0, dirSize = 0, bootBase = 0;
	for (int i = 0; i < n; ++i) {
		if (Same(NameOf(dir[i]), "FIS directory")) {
			dirBase = dir[i].flash_base;
			dirSize = dir[i].size;
		} else if (Same(NameOf(dir[i]), "RedBoot")) {
			bootBase = dir[i].flash_base;
		}
	}
	if (dirSize == 0 || dirBase <= bootBase)
		return -1;
	uint32_t flash = dirBase + dirSize - bootBase;
	if (flash == 0)
		return -1;
	uint64_t total = 0;
	for (int k = 0; k < 6; ++k) {
		PATCHINFO &p = want[k];
		int idx = ModelIdx(p.part, dir, n);
		if (idx < 0)
			return -1;
		const FisDirectoryEntry &e = dir[idx];
		p.size = e.size;
		p.start = e.flash_base;
		p.delta = 0;
		if (fileSize[k] < 0) {
			p.datalen = e.data_length;
			p.balance = Balance(e.size, e.data_length, eb);
			p.fneedupdate = 0;
		} else {
			p.datalen = static_cast<uint32_t>(fileSize[k]);
			p.balance = Balance(e.size, static_cast<uint64_t>(fileSize[k]), eb);
			p.fneedupdate = 1;
			total += (static_cast<uint64_t>(fileSize[k]) + eb - 1) / eb;
		}
	}
	return total > flash / eb ? -1 : 0;
}

// Re-partitioning as the flash phase defines it, one block at a time from the
// richest partition that may move (ties to the earlier); 0 or -1.
int ModelAdjust(PATCHINFO *t, int count, uint32_t eb)
{
	bool fixed[UPDT_PATCH_INFO_MAX] = {};
	for (int j = 0; j < count; ++j)
		fixed[j] = t[j].part && ModelFixed(t[j].part);
	for (int i = 0; i < count;) {
		if (t[i].balance >= 0) {
			++i;
			continue;
		}
		int donor = -1;
		for (int j = 0; j < count; ++j)
			if (j != i && t[j].part && !fixed[j] && (donor < 0 || t[j].balance > t[donor].balance))
				donor = j;
		if (donor < 0 || t[donor].balance < 1)
			return -1;
		t[donor].delta--, t[donor].balance--;
		t[i].delta++, t[i].balance++;
	}
	int64_t shift = 0;
	for (int i = 0; i < count && t[i].part; ++i) {
		if (fixed[i] || (shift == 0 && t[i].delta == 0))
			continue;
		t[i].fneedupdate = 1;
		t[i].start += eb * static_cast<uint32_t>(shift);
		t[i].size += eb * static_cast<uint32_t>(t[i].delta);
		shift += t[i].delta;
	}
	return 0;
}

// Re-partitioning keeps the block count, never lets a fixed partition give,
// and moves or grows only what it marks for writing; where the single moves
// are few enough to replay, it ends exactly where they would.
void CheckAdjust(const PATCHINFO *before, int rc, uint32_t eb)
{
	int64_t balances = 0, deltas = 0, lacking = 0;
	for (int k = 0; k < 6; ++k) {
		balances += before[k].balance - gPatchInfo[k].balance;
		deltas += gPatchInfo[k].delta;
		lacking += before[k].balance < 0 ? -static_cast<int64_t>(before[k].balance) : 0;
		FUZZ_CHECK(gPatchInfo[k].delta - before[k].delta == gPatchInfo[k].balance - before[k].balance);
		if (ModelFixed(gPatchInfo[k].part))
			FUZZ_CHECK(gPatchInfo[k].delta >= 0);
	}
	FUZZ_CHECK(balances == 0 && deltas == 0);
	if (lacking <= 20000) {
		PATCHINFO model[UPDT_PATCH_INFO_MAX];
		memcpy(model, before, sizeof(model));
		FUZZ_CHECK(ModelAdjust(model, 6, eb) == rc);
		FUZZ_CHECK(memcmp(model, gPatchInfo, sizeof(model)) == 0);
	}
	if (rc != 0)
		return;
	int64_t shift = 0;
	for (int k = 0; k < 6; ++k) {
		const PATCHINFO &p = gPatchInfo[k], &b = before[k];
		FUZZ_CHECK(p.balance >= 0);
		if (ModelFixed(p.part)) {
			FUZZ_CHECK(p.start == b.start && p.size == b.size && p.fneedupdate == b.fneedupdate);
			continue;
		}
		FUZZ_CHECK(p.start == b.start + eb * static_cast<uint32_t>(shift));
		FUZZ_CHECK(p.size == b.size + eb * static_cast<uint32_t>(p.delta));
		FUZZ_CHECK(p.fneedupdate == (shift != 0 || p.delta != 0 ? 1 : b.fneedupdate));
		shift += p.delta;
	}
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	// Image files are found by their bare names in the patch directory.
	FUZZ_CHECK(chdir(fuzz::PrivateDir().c_str()) == 0);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	uint8_t flags = in.U8();
	int64_t fileSize[6] = {-1, -1, -1, -1, -1, -1};
	for (int k = 0; k < 5; ++k) {
		uint32_t bytes = in.U32();
		if (flags & (1u << k))
			fileSize[k + 1] = bytes;
	}
	uint32_t eb = in.U32();
	switch (flags >> 5 & 3) {
	case 0: eb = 0x10000; break;
	case 1: eb = 1u << (eb % 32); break;
	default: break;
	}
	uint32_t shortBy = in.U32();
	std::string name = in.Text(20);
	name = name.c_str();
	std::string dirBytes = in.Rest();
	std::string path = fuzz::PrivatePath("fis");
	fuzz::WriteFile(path, dirBytes);

	// The reader: whole entries up to the first whose name starts with 0xFF.
	int want = -1;
	for (size_t off = 0; off + kEntry <= dirBytes.size(); off += kEntry)
		if (static_cast<uint8_t>(dirBytes[off]) == 0xFF) {
			want = static_cast<int>(off / kEntry);
			break;
		}
	int used = -7;
	int n = QUORMTDGetPartitionInfo(path.c_str(), nullptr, 0, &used);
	FUZZ_CHECK(n == want && used == (n < 0 ? -7 : n * static_cast<int>(kEntry)));
	if (n < 0)
		return 0;
	const size_t bytes = n * kEntry;
	if (n == 0) {
		// An empty directory still gets a buffer, which the reader refuses.
		unsigned char one;
		FUZZ_CHECK(QUORMTDGetPartitionInfo(path.c_str(), reinterpret_cast<FisDirectoryEntry *>(&one), 0, &used) == -1);
		return 0;
	}
	// Too small by at least one byte: refused, the out-argument untouched.
	size_t small = shortBy % bytes;
	if (small > 0) {
		std::unique_ptr<unsigned char[]> buf(new unsigned char[small]);
		used = -7;
		FUZZ_CHECK(QUORMTDGetPartitionInfo(path.c_str(), reinterpret_cast<FisDirectoryEntry *>(buf.get()),
						   static_cast<int>(small), &used) == -1 && used == -7);
	}
	std::unique_ptr<FisDirectoryEntry[]> dir(new FisDirectoryEntry[n]);
	FUZZ_CHECK(QUORMTDGetPartitionInfo(path.c_str(), dir.get(), static_cast<int>(bytes), &used) == n);
	FUZZ_CHECK(used == static_cast<int>(bytes) && memcmp(dir.get(), dirBytes.data(), bytes) == 0);

	// Lookups over the flash system's tables.
	UPDTSetupImageTables(0);
	FUZZ_CHECK(GetIdxByName(name.c_str(), dir.get(), n) == ModelIdx(name, dir.get(), n));
	FUZZ_CHECK(UPDTIsFixedPartition(name.c_str()) == (ModelFixed(name) ? 1 : 0));
	const char *device = SzUPDTGetDeviceByName(name.c_str());
	const char *wantDevice = nullptr;
	for (int i = 0; i < 6 && !wantDevice; ++i)
		if (Same(gFlashPairs[i].name, name))
			wantDevice = gFlashPairs[i].device;
	FUZZ_CHECK(device == wantDevice || (device && wantDevice && strcmp(device, wantDevice) == 0));

	// The planning against the directory, with the images that stand in the patch.
	for (int k = 1; k < 6; ++k) {
		if (fileSize[k] < 0) {
			unlink(kFiles[k - 1]);
			continue;
		}
		int fd = open(kFiles[k - 1], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
		FUZZ_CHECK(fd >= 0 && ftruncate(fd, fileSize[k]) == 0);
		close(fd);
	}
	PATCHINFO model[UPDT_PATCH_INFO_MAX];
	memcpy(model, gPatchInfo, sizeof(model));
	int planned = UPDTPlanPatchInfo(dir.get(), n, eb);
	int wantPlan = ModelPlan(dir.get(), n, eb, fileSize, model);
	FUZZ_CHECK(planned == wantPlan && gEraseBlockSize == eb);
	if (planned != 0)
		return 0;
	FUZZ_CHECK(memcmp(model, gPatchInfo, sizeof(model)) == 0);

	bool short_ = false;
	for (int k = 0; k < gPatchInfoCount; ++k)
		short_ = short_ || gPatchInfo[k].balance < 0;
	if (!short_)
		return 0;
	PATCHINFO before[UPDT_PATCH_INFO_MAX];
	memcpy(before, gPatchInfo, sizeof(before));
	CheckAdjust(before, ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchInfoCount), eb);
	return 0;
}
