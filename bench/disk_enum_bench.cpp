// Listing 60 internal disks (sda-sdbh) live against reading them from the
// enumeration cache while brelmd runs, and the cached read against one plain
// read of the 18,720-byte cache file.
// It lays out /sys, /etc.defaults, /dev and /run and writes /tmp, so it runs
// only inside the test sandbox: see bench/disk_enum.sh. With the disk stand-in
// preloaded the disks run and the live list reads their temperatures through
// SMART; without it they are offline and no command is sent.
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_ratio.h"
#include "quorhw/disk_info.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDisks = 60;
constexpr size_t kCacheBytes = kDisks * QUOR_ENUM_DETAIL_RECORD_SIZE;
constexpr const char *kController = "/sys/devices/pci0000:00/0000:00:1f.2";
constexpr const char *kFakeDiskDir = "/run/fakedisk";

bool gRunning = false;

bool WriteText(const std::string &path, const std::string &text)
{
	fs::create_directories(fs::path(path).parent_path());
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
	return static_cast<bool>(out.flush());
}

// sda, ..., sdz, sdaa, ...: the kernel's letter names.
std::string DiskName(int index)
{
	std::string letters;
	for (int n = index + 1; n > 0; n = (n - 1) / 26)
		letters.insert(letters.begin(), static_cast<char>('a' + (n - 1) % 26));
	return "sd" + letters;
}

// SMART READ DATA with attribute 194 (temperature) raw 40.
std::string SmartBlock()
{
	std::string b(512, '\0');
	b[0] = 0x10;
	b[2] = static_cast<char>(194);
	b[3] = 0x22;
	b[5] = 100;
	b[6] = 100;
	b[7] = 40;
	unsigned sum = 0;
	for (int i = 0; i < 511; ++i)
		sum += static_cast<unsigned char>(b[i]);
	b[511] = static_cast<char>((256 - (sum & 0xFF)) & 0xFF);
	return b;
}

// One SATA disk as sysfs shows it: the block directory under its ATA port and
// SCSI host, linked from /sys/block.
bool AddDisk(int i)
{
	const std::string name = DiskName(i);
	const std::string h = std::to_string(i);
	const std::string ata = "ata" + std::to_string(i + 1);
	const std::string lun = std::string(kController) + "/" + ata + "/host" + h + "/target" + h + ":0:0/" + h + ":0:0:0";
	const std::string block = lun + "/block/" + name;
	bool ok = WriteText(block + "/size", "7814037168\n") && WriteText(block + "/queue/logical_block_size", "512\n") &&
		  WriteText(block + "/queue/rotational", "1\n") && WriteText(lun + "/model", "WDC WD40EFRX-68N32N0\n") &&
		  WriteText(lun + "/vendor", "ATA     \n") &&
		  WriteText(lun + "/state", gRunning ? "running\n" : "offline\n");
	std::error_code ec;
	fs::create_directories("/sys/block", ec);
	fs::create_symlink(fs::path(block).lexically_relative("/sys/block"), "/sys/block/" + name, ec);
	ok = ok && !ec;
	fs::create_symlink(fs::path(lun).lexically_relative(block), block + "/device", ec);
	ok = ok && !ec;
	if (gRunning) // a disk node the stand-in serves, and what it answers
		ok = ok && WriteText("/dev/" + name, "") && WriteText(std::string(kFakeDiskDir) + "/" + name + "/smart", SmartBlock());
	return ok;
}

bool Prepare()
{
	// Bits 0-59 internal; the USB map must exist and lies above them.
	if (!WriteText("/etc.defaults/quorinfo.conf", "usbportcfg=\"0x8000000000000000\"\n"
						      "internalportcfg=\"0xfffffffffffffff\"\n"))
		return false;
	for (int i = 0; i < kDisks; ++i)
		if (!AddDisk(i))
			return false;
	return true;
}

// A process named like the hardware-control daemon for the life of the run.
pid_t StartDaemon()
{
	int fds[2];
	if (pipe(fds) != 0)
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		prctl(PR_SET_NAME, "brelmd");
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		char c = 1;
		(void)!write(fds[1], &c, 1);
		pause();
		_exit(0);
	}
	char c = 0;
	if (pid > 0 && read(fds[0], &c, 1) != 1)
		pid = -1;
	close(fds[0]);
	close(fds[1]);
	return pid;
}

void Enumerate(benchmark::State &state, int (*fn)(const DiskEnumFilter *, DiskInfoList **))
{
	for (auto _ : state) {
		DiskInfoList *list = nullptr;
		int n = fn(nullptr, &list);
		benchmark::DoNotOptimize(list);
		QUORDiskInfoListFree(list);
		if (n != kDisks)
			state.SkipWithError("wrong number of disks");
	}
}

void BM_DiskInfoEnum(benchmark::State &state)
{
	Enumerate(state, DiskInfoEnum);
}
BENCHMARK(BM_DiskInfoEnum)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DiskInfoEnumCached(benchmark::State &state)
{
	Enumerate(state, QUORDiskInfoEnumCached);
}
BENCHMARK(BM_DiskInfoEnumCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Floor: the cache file read once into memory.
void BM_PlainRead(benchmark::State &state)
{
	static char buf[kCacheBytes + 1];
	for (auto _ : state) {
		int fd = open(SZF_ENUM_DETAIL_LIST, O_RDONLY);
		size_t got = 0;
		for (ssize_t n = 1; fd >= 0 && n > 0 && got < sizeof(buf); got += n > 0 ? n : 0)
			n = read(fd, buf + got, sizeof(buf) - got);
		if (fd >= 0)
			close(fd);
		benchmark::DoNotOptimize(buf);
		if (got != kCacheBytes)
			state.SkipWithError("short read");
	}
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	struct statfs st;
	if (!getenv("UPDATER_TEST_SANDBOX") || statfs("/", &st) != 0 || st.f_type != TMPFS_MAGIC) {
		fprintf(stderr, "disk_enum_bench lays out /sys, /dev, /run and /tmp: run it through bench/disk_enum.sh\n");
		return 2;
	}
	const char *preload = getenv("LD_PRELOAD");
	gRunning = preload && strstr(preload, "libfakedisk.so") && getenv("FAKEDISK_DIR");
	if (!Prepare()) {
		fprintf(stderr, "cannot lay out the disks: %s\n", strerror(errno));
		return 1;
	}
	if (QUORDiskInfoEnumCacheSave(nullptr) != 0) {
		fprintf(stderr, "cannot write %s\n", SZF_ENUM_DETAIL_LIST);
		return 1;
	}
	struct stat cache;
	if (stat(SZF_ENUM_DETAIL_LIST, &cache) != 0 || static_cast<size_t>(cache.st_size) != kCacheBytes) {
		fprintf(stderr, "%s is not %zu bytes\n", SZF_ENUM_DETAIL_LIST, kCacheBytes);
		return 1;
	}
	DiskInfoList *list = nullptr;
	DiskInfoEnum(nullptr, &list);
	printf("disks %s: temperature of %s %d\n", gRunning ? "running (disk stand-in preloaded)" : "offline (no command sent)",
	       list ? list->info->name : "-", list ? list->info->temperature : 0);
	QUORDiskInfoListFree(list);
	pid_t daemon = StartDaemon();
	if (daemon < 0) {
		fprintf(stderr, "cannot start brelmd\n");
		return 1;
	}
	bench::Times times;
	bool ok = bench::RunAll(argc, argv, &times);
	kill(daemon, SIGKILL);
	waitpid(daemon, nullptr, 0);
	if (!ok)
		return 1;
	bench::PrintRatios(times, {{"BM_DiskInfoEnum/real_time", "BM_DiskInfoEnumCached/real_time"},
				   {"BM_DiskInfoEnumCached/real_time", "BM_PlainRead/real_time"}});
	return 0;
}
