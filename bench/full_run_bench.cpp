// The updater program's whole run (-x) on an appliance laid out as the full-run
// tests lay it out: flash devices are the preloaded stand-in's, the volume a
// tmpfs at /volume1. It prints the run's time against a shell script doing the
// same decompression, cksum and copies, and the program's own peak memory
// (VmHWM at its exit) beside /usr/bin/time's figure, which counts xz as well.
// It writes fixed system paths, so it runs only inside the test sandbox: see
// bench/full_run.sh.
// Usage: full_run_bench UPDATER FAKEMTD_SO [RUNS]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_text.h"
#include "quorhw/mtd.h"

namespace {

constexpr const char *kVolume = "/volume1";
constexpr const char *kPatchDir = "/volume1/upd@te";
constexpr const char *kProgram = "/volume1/upd@te/updater";
constexpr const char *kArchive = "/volume1/upd@te/hda1.tgz";
constexpr const char *kWork = "/tmp/fullrun";
constexpr const char *kSource = "/tmp/fullrun/src/data";
constexpr const char *kFloorScript = "/tmp/fullrun/floor.sh";
constexpr const char *kTimeOut = "/tmp/fullrun/time.txt";
constexpr const char *kRunOut = "/tmp/fullrun/updater.out";
constexpr const char *kUnique = "quor_x86_ts-x53";

// The floor: what the run does with the bytes, and nothing else.
constexpr const char *kFloor = R"(set -e
cd /volume1/upd@te
xz -dc hda1.tgz > /volume1/QuorUpgrade.tar
cksum -o 3 /volume1/QuorUpgrade.tar > /volume1/checksum.quor
dd if=zImage of=/dev/mtd1 bs=64k conv=notrunc status=none
dd if=rd.bin of=/dev/mtd2 bs=64k conv=notrunc status=none
mv packages /volume1/QuorUpgradePackages
)";

const char *gUpdater;
const char *gPreload;

struct Part {
	const char *device;
	const char *name;
	uint32_t base, size, datalen;
};
constexpr uint32_t kEb = 0x10000;
const Part kParts[] = {
	{"/dev/mtd0", "RedBoot", 0, 0x40000, 0x20000},
	{"/dev/mtd1", "zImage", 0x40000, 0x300000, 0x200000},
	{"/dev/mtd2", "rd.gz", 0x340000, 0x800000, 0x600000},
	{"/dev/mtd3", "vendor", 0xb40000, kEb, 0x100},
	{"/dev/mtd4", "RedBoot Config", 0xb50000, kEb, 0x1000},
	{"/dev/mtd5", "FIS directory", 0xb60000, kEb, kEb},
};
std::vector<std::string> gFlash; // each device's bytes before a run

bool WriteFile(const std::string &path, const std::string &bytes, mode_t mode = 0644)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
	if (fd < 0)
		return false;
	const char *p = bytes.data();
	size_t n = bytes.size();
	while (n > 0) {
		ssize_t w = write(fd, p, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			break;
		p += w;
		n -= static_cast<size_t>(w);
	}
	return close(fd) == 0 && n == 0;
}

std::string ReadFile(const std::string &path)
{
	std::string s;
	int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return s;
	char buf[65536];
	for (ssize_t n; (n = read(fd, buf, sizeof(buf))) != 0;) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			break;
		s.append(buf, static_cast<size_t>(n));
	}
	close(fd);
	return s;
}

std::string Bytes(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	uint32_t x = seed * 2654435761u + 1;
	for (auto &c : s) {
		x = x * 1103515245u + 12345u;
		c = static_cast<char>(x >> 16);
	}
	return s;
}

// Runs argv (stdout and stderr to outPath when given); its exit status, -1 when
// it could not run.
int Run(const std::vector<std::string> &args, const char *outPath = nullptr, bool preload = false)
{
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		if (outPath) {
			int fd = open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
			if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
				_exit(126);
		}
		if (preload) {
			setenv("LD_PRELOAD", gPreload, 1);
			setenv("FAKEMTD_LAYOUT", "/run/fakemtd/layout.json", 1);
			setenv("FAKEMTD_FAULTS", "/run/fakemtd/faults", 1);
		}
		std::vector<char *> argv;
		for (const auto &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A tar of one file of plain bytes, xz-compressed into the patch. text: words
// that compress a few times over (what a system image gives xz to do); else
// zeros, which compress to almost nothing, so a large case stays cheap to make.
bool MakeArchive(unsigned long long plainBytes, bool text)
{
	mkdir("/tmp/fullrun/src", 0755);
	unlink(kSource);
	// A little under the size, for the tar's header and end blocks.
	const unsigned long long data = plainBytes - 20480;
	if (text) {
		FILE *fp = fopen(kSource, "wx");
		if (!fp)
			return false;
		bool ok = WriteWordText(fp, data);
		if (fclose(fp) != 0 || !ok)
			return false;
	} else {
		int fd = open(kSource, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
		if (fd < 0 || ftruncate(fd, static_cast<off_t>(data)) != 0)
			return false;
		close(fd);
	}
	const bool ok =
		Run({"/bin/sh", "-c", "tar -cf - -C /tmp/fullrun/src data | xz -1 -T0 > /volume1/upd@te/hda1.tgz"}) == 0;
	unlink(kSource);
	return ok;
}

std::string FisEntry(const Part &p)
{
	FisDirectoryEntry e;
	memset(&e, 0, sizeof(e));
	snprintf(e.name, sizeof(e.name), "%s", p.name);
	e.flash_base = p.base;
	e.size = p.size;
	e.data_length = p.datalen;
	return std::string(reinterpret_cast<const char *>(&e), sizeof(e));
}

void WriteVersion(unsigned long long plainBytes)
{
	const std::string extract = std::to_string(plainBytes / 1024);
	WriteFile(std::string(kPatchDir) + "/VERSION",
		  "majorversion=\"6\"\nminorversion=\"3\"\nbuildphase=\"0\"\nproductversion=\"6.3\"\n"
		  "buildnumber=\"8100\"\nunique=\"" + std::string(kUnique) + "\"\nextractsize=\"" + extract +
			  "\"\npackageextractsize=\"1024\"\nindexdbextractsize=\"0\"\nquorhdpackimgextractsize=\"0\"\n");
}

// An installed system at build 7400 with its flash, and a patch for 8100 in
// /volume1/upd@te with the program itself.
bool SetUpAppliance()
{
	for (const char *d : {"/run/fakemtd", kWork, kPatchDir})
		mkdir(d, 0755);
	bool ok = WriteFile("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
						     "productversion=\"6.2\"\nbuildnumber=\"7400\"\n") &&
		  WriteFile("/etc.defaults/quorinfo.conf", "unique=\"" + std::string(kUnique) + "\"\n") &&
		  // A system partition of 10 GiB: room for the largest archive.
		  WriteFile("/tmp/sfdisk.1", "/dev/sda1 2048 20973567 20971520 83 Linux\n") &&
		  WriteFile("/tmp/sfdisk.3", "/dev/sda3 30000000 30999999 1000000 83 Linux\n") &&
		  WriteFile(kFloorScript, kFloor);
	std::string layout = "[";
	std::string dir;
	for (const auto &p : kParts)
		dir += FisEntry(p);
	unsigned seed = 100;
	for (const auto &p : kParts) {
		char entry[256];
		snprintf(entry, sizeof(entry),
			 "%s{\"device\": \"%s\", \"name\": \"%s\", \"offset\": %u, \"size\": %u, \"erasesize\": %u}",
			 layout.size() > 1 ? ",\n " : "", p.device, p.name, p.base, p.size, kEb);
		layout += entry;
		std::string bytes = strcmp(p.name, "FIS directory") ? Bytes(p.datalen, seed++) : dir;
		bytes.resize(p.size, '\xff');
		gFlash.push_back(bytes);
	}
	ok = ok && WriteFile("/run/fakemtd/layout.json", layout + "]\n");
	ok = ok && WriteFile(kProgram, ReadFile(gUpdater), 0755);
	ok = ok && WriteFile(std::string(kPatchDir) + "/RedBoot.msys", gFlash[0].substr(0, kParts[0].datalen));
	// New kernel and ramdisk images that fill most of their partitions.
	ok = ok && WriteFile(std::string(kPatchDir) + "/zImage", Bytes(0x1c0000, 11));
	ok = ok && WriteFile(std::string(kPatchDir) + "/rd.bin", Bytes(0x5c0000, 12));
	return ok;
}

// What a run changed, put back: flash, volume outputs, the patch's packages.
bool Reset()
{
	bool ok = true;
	for (size_t i = 0; i < std::size(kParts); ++i)
		ok = WriteFile(kParts[i].device, gFlash[i], 0660) && ok;
	Run({"/bin/rm", "-rf", "/volume1/QuorUpgrade.tar", "/volume1/QuorUpgrade.tar.gz", "/volume1/checksum.quor",
	     "/volume1/QuorUpgradePackages", "/volume1/upd@te/packages", "/volume1/upd@te/b@ckup",
	     "/var/log/quorupdate.log"});
	mkdir("/volume1/upd@te/packages", 0755);
	for (int i = 0; i < 4; ++i)
		ok = WriteFile("/volume1/upd@te/packages/pkg" + std::to_string(i) + ".qpkg", Bytes(1 << 20, 20 + i)) &&
		     ok;
	sync();
	return ok;
}

// The run left what it was timed for: the unpacked archive, the moved
// packages and the new kernel on flash.
bool Installed(unsigned long long plainBytes)
{
	struct stat st;
	const std::string zImage = ReadFile(std::string(kPatchDir) + "/zImage");
	if (stat("/volume1/QuorUpgrade.tar", &st) != 0 || static_cast<unsigned long long>(st.st_size) + 20480 < plainBytes)
		return false;
	return stat("/volume1/QuorUpgradePackages/pkg3.qpkg", &st) == 0 && stat("/volume1/checksum.quor", &st) == 0 &&
	       ReadFile("/dev/mtd1").compare(0, zImage.size(), zImage) == 0;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int RunUpdater()
{
	return Run({kProgram, "-x"}, kRunOut, true);
}

// VmHWM of pid in KiB, -1 when unreadable.
long HighWaterKB(pid_t pid)
{
	std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
	size_t at = status.find("VmHWM:");
	return at == std::string::npos ? -1 : strtol(status.c_str() + at + 6, nullptr, 10);
}

// Runs the program traced only to be stopped at its exit, where its memory
// still stands: its own VmHWM there (KiB); the exit status through status.
long RunUpdaterPeak(int *exitStatus)
{
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		int out = open(kRunOut, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
		if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
			_exit(126);
		setenv("LD_PRELOAD", gPreload, 1);
		setenv("FAKEMTD_LAYOUT", "/run/fakemtd/layout.json", 1);
		setenv("FAKEMTD_FAULTS", "/run/fakemtd/faults", 1);
		if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
			_exit(126);
		execl(kProgram, kProgram, "-x", (char *)nullptr);
		_exit(127);
	}
	long peak = -1;
	bool optioned = false;
	for (;;) {
		int status = 0;
		if (waitpid(pid, &status, 0) < 0) {
			if (errno == EINTR)
				continue;
			return -1;
		}
		if (WIFEXITED(status) || WIFSIGNALED(status)) {
			*exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			return peak;
		}
		int sig = WSTOPSIG(status);
		int event = status >> 16;
		if (!optioned && sig == SIGTRAP) {
			// The stop after the first exec.
			ptrace(PTRACE_SETOPTIONS, pid, nullptr,
			       (void *)(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
			optioned = true;
			sig = 0;
		} else if (event == PTRACE_EVENT_EXIT) {
			peak = HighWaterKB(pid);
			sig = 0;
		} else if (event != 0 || sig == SIGTRAP) {
			sig = 0;
		}
		ptrace(PTRACE_CONT, pid, nullptr, (void *)(intptr_t)sig);
	}
}

// /usr/bin/time -v's maximum resident set size (KiB) of the program's run: the
// largest of the program and every child it waited for.
long RunUpdaterTimeV(int *exitStatus)
{
	*exitStatus = Run({"/usr/bin/time", "-v", "-o", kTimeOut, kProgram, "-x"}, kRunOut, true);
	std::string out = ReadFile(kTimeOut);
	size_t at = out.find("Maximum resident set size (kbytes):");
	return at == std::string::npos ? -1 : strtol(out.c_str() + at + 35, nullptr, 10);
}

// Time per run of what fn runs, averaged over runs; -1 when one fails.
template <typename Fn> double Mean(const char *name, int runs, unsigned long long plainBytes, Fn fn)
{
	double total = 0;
	for (int i = 0; i < runs; ++i) {
		if (!Reset()) {
			fprintf(stderr, "cannot reset the appliance\n");
			return -1;
		}
		auto start = std::chrono::steady_clock::now();
		int status = fn();
		double s = Seconds(start);
		if (status != 0) {
			fprintf(stderr, "%s failed with %d\n", name, status);
			return -1;
		}
		if (!Installed(plainBytes)) {
			fprintf(stderr, "%s left the update unfinished\n", name);
			return -1;
		}
		printf("%-16s run %d: %.3f s\n", name, i + 1, s);
		fflush(stdout);
		total += s;
	}
	return total / runs;
}

} // namespace

int main(int argc, char **argv)
{
	struct statfs st;
	if (argc < 3 || argc > 4 || !getenv("UPDATER_TEST_SANDBOX") || statfs("/", &st) != 0 ||
	    st.f_type != TMPFS_MAGIC || statfs(kVolume, &st) != 0 || st.f_type != TMPFS_MAGIC) {
		fprintf(stderr, "full_run_bench writes /volume1, /dev/mtd*, /etc.defaults and /tmp and needs the "
				"stand-in tools: run it through bench/full_run.sh\n");
		return 2;
	}
	gUpdater = argv[1];
	gPreload = argv[2];
	const int runs = argc > 3 ? atoi(argv[3]) : 3;
	if (runs < 1 || !SetUpAppliance()) {
		fprintf(stderr, "cannot lay out the appliance\n");
		return 1;
	}

	// P1: the whole run against the shell floor, archive unpacking to 256 MiB.
	const unsigned long long kRunBytes = 256ull << 20;
	WriteVersion(kRunBytes);
	if (!MakeArchive(kRunBytes, true)) {
		fprintf(stderr, "cannot build the archive\n");
		return 1;
	}
	double floor = Mean("shell floor", runs, kRunBytes, [] { return Run({"/bin/sh", kFloorScript}); });
	double full = Mean("full run", runs, kRunBytes, RunUpdater);
	if (floor <= 0 || full <= 0) {
		fprintf(stderr, "%s", full <= 0 ? ReadFile(kRunOut).c_str() : "");
		return 1;
	}
	printf("full run / shell floor = %.2f (%.3f s / %.3f s, 256 MiB unpacked)\n", full / floor, full, floor);

	// P2: peak memory with a small and a large archive.
	struct {
		const char *name;
		unsigned long long bytes;
	} sizes[] = {{"16 MiB", 16ull << 20}, {"1 GiB", 1ull << 30}};
	for (const auto &s : sizes) {
		WriteVersion(s.bytes);
		if (!MakeArchive(s.bytes, false)) {
			fprintf(stderr, "cannot build the %s archive\n", s.name);
			return 1;
		}
		int status = -1, timeStatus = -1;
		long own = Reset() ? RunUpdaterPeak(&status) : -1;
		const bool ownInstalled = Installed(s.bytes);
		long withXz = Reset() ? RunUpdaterTimeV(&timeStatus) : -1;
		if (status != 0 || timeStatus != 0 || own < 0 || withXz < 0 || !ownInstalled || !Installed(s.bytes)) {
			fprintf(stderr, "%s: run failed (%d, %d)\n%s", s.name, status, timeStatus,
				ReadFile(kRunOut).c_str());
			return 1;
		}
		printf("peak RSS, %s archive: updater VmHWM = %ld KiB, /usr/bin/time -v maximum = %ld KiB\n", s.name, own,
		       withXz);
	}
	Reset();
	return 0;
}
