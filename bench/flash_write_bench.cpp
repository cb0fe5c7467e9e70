// Writing a 64 MiB image into its flash partition (resize, unlock, erase,
// write, verify, directory rewrite) on the flash stand-in, beside the floor of
// a plain sequential copy of the same bytes to a file.
// With --device-work it instead makes one flash run (backup, then the write)
// with the stand-in's journal on and prints the bytes each partition had
// erased, written and read against the least such a run needs.
// It uses the fixed paths /dev/mtd1, /dev/mtd3, /dev/mtd5, /run/fakemtd and /tmp, and the
// stand-in must be preloaded, so it runs only inside the test sandbox: see
// bench/flash_write.sh.
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/magic.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "bench_ratio.h"
#include "updater.h"

namespace {

constexpr const char *kPatchDir = "/tmp/bench_patch";
constexpr const char *kImage = "/tmp/bench_patch/zImage";
constexpr const char *kCopy = "/tmp/bench_patch/copy.bin";
constexpr const char *kLayout = "/run/fakemtd/layout.json";
constexpr const char *kJournal = "/run/fakemtd/journal";
constexpr uint32_t kImageBytes = 64u << 20;
constexpr uint32_t kEraseSize = 0x10000;
constexpr uint32_t kVendorSize = 0x100000;
constexpr uint32_t kFisSize = 0x10000;
constexpr uint32_t kImageBase = 0x40000;
constexpr uint32_t kVendorBase = kImageBase + kImageBytes;
constexpr uint32_t kFisBase = kVendorBase + kVendorSize;
constexpr int kBlock = 0x4000;

bool WriteAll(int fd, const char *p, size_t n)
{
	while (n > 0) {
		ssize_t w = write(fd, p, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return false;
		p += w;
		n -= static_cast<size_t>(w);
	}
	return true;
}

bool WriteFile(const char *path, const std::string &bytes)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
	if (fd < 0)
		return false;
	bool ok = WriteAll(fd, bytes.data(), bytes.size());
	return close(fd) == 0 && ok;
}

FisDirectoryEntry Entry(const char *name, uint32_t base, uint32_t size)
{
	FisDirectoryEntry e;
	memset(&e, 0, sizeof(e));
	snprintf(e.name, sizeof(e.name), "%s", name);
	e.flash_base = base;
	e.size = size;
	e.data_length = size;
	return e;
}

std::vector<FisDirectoryEntry> gDir;

// Three devices (zImage's partition, one the run leaves alone and the
// directory), the image, and the tables as the planning leaves them with only
// zImage to write.
bool Prepare()
{
	mkdir(kPatchDir, 0755);
	mkdir("/run/fakemtd", 0755);
	std::string image(kImageBytes, '\0');
	unsigned seed = 12345;
	for (auto &c : image) {
		seed = seed * 1103515245u + 12345u;
		c = static_cast<char>(seed >> 16);
	}
	if (!WriteFile(kImage, image))
		return false;
	gDir = {Entry("zImage", kImageBase, kImageBytes), Entry("vendor", kVendorBase, kVendorSize),
		Entry("FIS directory", kFisBase, kFisSize)};
	std::string fis(reinterpret_cast<const char *>(gDir.data()), gDir.size() * sizeof(FisDirectoryEntry));
	fis.resize(kFisSize, '\xFF');
	if (!WriteFile("/dev/mtd1", std::string(kImageBytes, '\xFF')) ||
	    !WriteFile("/dev/mtd3", std::string(kVendorSize, '\x5A')) || !WriteFile("/dev/mtd5", fis))
		return false;
	char layout[512];
	snprintf(layout, sizeof(layout),
		 "[{\"device\": \"/dev/mtd1\", \"name\": \"zImage\", \"offset\": %u, \"size\": %u, \"erasesize\": %u},\n"
		 " {\"device\": \"/dev/mtd3\", \"name\": \"vendor\", \"offset\": %u, \"size\": %u, \"erasesize\": %u},\n"
		 " {\"device\": \"/dev/mtd5\", \"name\": \"FIS directory\", \"offset\": %u, \"size\": %u, "
		 "\"erasesize\": %u}]\n",
		 kImageBase, kImageBytes, kEraseSize, kVendorBase, kVendorSize, kEraseSize, kFisBase, kFisSize, kEraseSize);
	if (!WriteFile(kLayout, layout))
		return false;

	gSupportEmmcBoot = 0;
	UPDTSetupImageTables(0);
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchDir);
	gEraseBlockSize = kEraseSize;
	for (int k = 0; k < gPatchInfoCount; ++k) {
		PATCHINFO &e = gPatchInfo[k];
		e.fneedupdate = 0;
		e.balance = 0;
		if (strcmp(e.part, "zImage") == 0) {
			e.start = kImageBase;
			e.size = kImageBytes;
			e.datalen = kImageBytes;
			e.fneedupdate = 1;
		}
	}
	return true;
}

void BM_DoPatch(benchmark::State &state)
{
	for (auto _ : state) {
		if (UPDTDoPatch(gDir.data(), static_cast<int>(gDir.size())) != 0)
			state.SkipWithError("UPDTDoPatch failed");
		state.PauseTiming();
		gllFlashBytesBase = 0;
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_DoPatch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Floor: the same bytes read and written once, in the same block size.
void BM_PlainCopy(benchmark::State &state)
{
	std::vector<char> buf(kBlock);
	for (auto _ : state) {
		int in = open(kImage, O_RDONLY);
		int out = open(kCopy, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		bool ok = in >= 0 && out >= 0;
		for (ssize_t n; ok && (n = read(in, buf.data(), buf.size())) != 0;)
			ok = n > 0 && WriteAll(out, buf.data(), static_cast<size_t>(n));
		if (in >= 0)
			close(in);
		if (out >= 0 && close(out) != 0)
			ok = false;
		if (!ok)
			state.SkipWithError("copy failed");
		state.PauseTiming();
		unlink(kCopy);
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// What the journal shows done to one device.
struct DeviceWork {
	uint64_t erased = 0, written = 0, read = 0;
	// Each attempt erases and writes from the partition's start: the most of the
	// erases and of the writes made at offset 0, failed ones included.
	unsigned attempts = 0, erasesAtStart = 0, writesAtStart = 0;
	unsigned entries = 0;  // directory entries rewritten
	unsigned failed = 0;   // erases, writes and reads that failed
};

// The journal's lines: op, device, a (start or offset), b (length), c, name,
// result, errno, progress, tab-separated.
std::map<std::string, DeviceWork> ReadJournal()
{
	std::map<std::string, DeviceWork> work;
	std::ifstream in(kJournal);
	for (std::string line; std::getline(in, line);) {
		std::vector<std::string> f;
		std::istringstream fields(line);
		for (std::string field; std::getline(fields, field, '\t');)
			f.push_back(field);
		if (f.size() < 7)
			continue;
		const std::string &op = f[0];
		uint64_t at = strtoull(f[2].c_str(), nullptr, 10);
		uint64_t length = strtoull(f[3].c_str(), nullptr, 10);
		long result = strtol(f[6].c_str(), nullptr, 10);
		bool io = op == "erase" || op == "write" || op == "read";
		if (!io && op != "fismodify")
			continue;
		DeviceWork &w = work[f[1]];
		w.erasesAtStart += op == "erase" && at == 0 ? 1 : 0;
		w.writesAtStart += op == "write" && at == 0 ? 1 : 0;
		w.attempts = w.erasesAtStart > w.writesAtStart ? w.erasesAtStart : w.writesAtStart;
		if (result < 0) {
			w.failed += io ? 1 : 0;
			continue;
		}
		if (op == "erase")
			w.erased += length;
		else if (op == "write")
			w.written += static_cast<uint64_t>(result);
		else if (op == "read")
			w.read += static_cast<uint64_t>(result);
		else
			++w.entries;
	}
	return work;
}

// The least one run needs of a partition: each erase block of one it writes
// erased once per attempt; each image byte written once and read back once;
// each byte any partition of the directory held read once for its backup.
struct Least {
	uint64_t erased = 0, written = 0, read = 0;
};

std::string Mib(uint64_t bytes)
{
	char text[32];
	snprintf(text, sizeof(text), "%.2f", static_cast<double>(bytes) / (1 << 20));
	return text;
}

std::string Ratio(uint64_t done, uint64_t least)
{
	if (least == 0)
		return done == 0 ? "" : "(none needed)";
	char text[32];
	snprintf(text, sizeof(text), "x%.2f", static_cast<double>(done) / static_cast<double>(least));
	return text;
}

// One flash run as the flash phase makes it after its planning: the backup of
// every partition of the directory, then the write of the planned images.
int DeviceWorkOfOneRun()
{
	unlink(kJournal);
	if (UPDTBackupOldPartition(gDir.data(), static_cast<int>(gDir.size())) != 0 ||
	    UPDTDoPatch(gDir.data(), static_cast<int>(gDir.size())) != 0) {
		fprintf(stderr, "the flash run failed\n");
		return 1;
	}
	std::map<std::string, DeviceWork> work = ReadJournal();

	std::map<std::string, Least> least;
	std::set<std::string> written; // the partitions the plan writes
	std::set<std::string> changed; // those and the directory
	const uint32_t eb = gEraseBlockSize ? gEraseBlockSize : 1;
	for (int k = 0; k < gPatchInfoCount && k < UPDT_PATCH_INFO_MAX; ++k) {
		const PATCHINFO &e = gPatchInfo[k];
		const char *device = e.fneedupdate ? SzUPDTGetDeviceByName(e.part) : nullptr;
		if (!device)
			continue;
		written.insert(device);
		changed.insert(device);
		uint64_t attempts = work[device].attempts ? work[device].attempts : 1;
		int idx = GetIdxByName(e.part, gDir.data(), static_cast<int>(gDir.size()));
		uint64_t old = idx >= 0 ? gDir[idx].size : 0;
		Least &l = least[device];
		l.erased += attempts * ((e.size + eb - 1) / eb) * eb;
		l.written += e.datalen;
		l.read += e.datalen + old;
	}
	changed.insert(gszDevMtdPartition);
	// The backup set holds every partition, the ones the run leaves alone too.
	for (const FisDirectoryEntry &e : gDir) {
		char name[sizeof(e.name) + 1];
		snprintf(name, sizeof(name), "%.*s", static_cast<int>(sizeof(e.name)), e.name);
		const char *device = SzUPDTGetDeviceByName(name);
		if (device && !least.count(device))
			least[device].read += e.size;
	}
	for (const auto &entry : least)
		work[entry.first];

	printf("\nDevice work of one flash run (backup and write, from the flash stand-in's journal), MiB.\n"
	       "Least: each erase block of a written partition erased once per attempt; each image byte written\n"
	       "once and read back once; each byte any partition held read once for its backup.\n");
	printf("%-10s %-14s %8s %8s %-13s %8s %8s %-13s %8s %8s %-13s %s\n", "device", "partition", "erased", "least",
	       "", "written", "least", "", "read", "least", "", "attempts");
	DeviceWork total;
	Least totalLeast;
	for (const auto &[device, w] : work) {
		const char *name = "";
		for (int i = 0; i < UPDT_MTD_DEVICE_MAP_MAX && gMtdDeviceMap[i].device; ++i)
			if (device == gMtdDeviceMap[i].device)
				name = gMtdDeviceMap[i].name;
		auto planned = least.find(device);
		const Least l = planned != least.end() ? planned->second : Least{};
		printf("%-10s %-14s %8s %8s %-13s %8s %8s %-13s %8s %8s %-13s %s\n", device.c_str(), name,
		       Mib(w.erased).c_str(), Mib(l.erased).c_str(), Ratio(w.erased, l.erased).c_str(),
		       Mib(w.written).c_str(), Mib(l.written).c_str(), Ratio(w.written, l.written).c_str(),
		       Mib(w.read).c_str(), Mib(l.read).c_str(), Ratio(w.read, l.read).c_str(),
		       written.count(device) ? std::to_string(w.attempts).c_str() : "-");
		total.erased += w.erased;
		total.written += w.written;
		total.read += w.read;
		total.failed += w.failed;
		totalLeast.erased += l.erased;
		totalLeast.written += l.written;
		totalLeast.read += l.read;
		if (w.entries)
			printf("%-10s %-14s directory entries rewritten: %u\n", "", "", w.entries);
	}
	printf("%-10s %-14s %8s %8s %-13s %8s %8s %-13s %8s %8s %-13s\n", "total", "", Mib(total.erased).c_str(),
	       Mib(totalLeast.erased).c_str(), Ratio(total.erased, totalLeast.erased).c_str(),
	       Mib(total.written).c_str(), Mib(totalLeast.written).c_str(),
	       Ratio(total.written, totalLeast.written).c_str(), Mib(total.read).c_str(),
	       Mib(totalLeast.read).c_str(), Ratio(total.read, totalLeast.read).c_str());
	if (total.failed)
		printf("failed erases, writes and reads: %u\n", total.failed);

	std::string touched;
	for (const auto &[device, w] : work)
		if (!changed.count(device) && (w.erased || w.written || w.entries))
			touched += " " + device;
	if (touched.empty()) {
		printf("No partition the run does not change was erased or written.\n");
		return 0;
	}
	printf("Partitions the run does not change that were erased or written:%s\n", touched.c_str());
	return 1;
}

} // namespace

int main(int argc, char **argv)
{
	struct statfs st;
	const char *layout = getenv("FAKEMTD_LAYOUT");
	if (!getenv("UPDATER_TEST_SANDBOX") || statfs("/", &st) != 0 || st.f_type != TMPFS_MAGIC || !layout ||
	    strcmp(layout, kLayout) != 0) {
		fprintf(stderr, "flash_write_bench writes /dev/mtd1, /dev/mtd5, /run and /tmp and needs the flash "
				"stand-in preloaded: run it through bench/flash_write.sh\n");
		return 2;
	}
	if (!Prepare()) {
		fprintf(stderr, "cannot lay out the flash under /dev and %s: %s\n", kPatchDir, strerror(errno));
		return 1;
	}
	if (argc > 1 && strcmp(argv[1], "--device-work") == 0) {
		const char *journal = getenv("FAKEMTD_JOURNAL");
		if (!journal || strcmp(journal, kJournal) != 0) {
			fprintf(stderr, "--device-work needs the stand-in's journal at %s\n", kJournal);
			return 2;
		}
		return DeviceWorkOfOneRun();
	}
	bench::Times times;
	if (!bench::RunAll(argc, argv, &times))
		return 1;
	bench::PrintRatios(times, {{"BM_DoPatch/iterations:3/real_time", "BM_PlainCopy/iterations:3/real_time"}});
	return 0;
}
