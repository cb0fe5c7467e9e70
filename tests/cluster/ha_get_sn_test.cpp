// The cluster's serial number with its fallback to the kernel's, and the
// priority boost of storage workers around the wrapped calls.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "ha_conf_fixture.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_status.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ha_test::ConfSandbox(box);
}

namespace {

using namespace ha_test;
namespace fs = std::filesystem;

constexpr const char *kSerial = "/proc/sys/kernel/quor_serial";
constexpr const char *kCustomSerial = "/proc/sys/kernel/quor_custom_serial";

TEST(HAGetSN, FromTheConfigurationElseTheKernel)
{
	struct {
		const char *name;
		int custom;
		const char *conf;
		const char *serial;       // nullptr: no such file
		const char *customSerial; // nullptr: no such file
		int len;
		int result;
		const char *sn;
		std::vector<std::string> errors;
		bool zeroed = false; // the whole buffer zero
	} cases[] = {
		{"configured", 0, "ha_sn=HA1\nha_sn_custom=HC1\n", "K1\n", "KC1\n", 36, 0, "HA1", {}},
		{"configured custom", 1, "ha_sn=HA1\nha_sn_custom=HC1\n", "K1\n", "KC1\n", 36, 0, "HC1", {}},
		// An empty value is a value: no fallback.
		{"configured empty", 0, "ha_sn=\"\"\n", "K1\n", nullptr, 36, 0, "", {}},
		{"configured, cut", 0, "ha_sn=HA12345\n", "K1\n", nullptr, 4, 0, "HA1", {}},
		{"kernel", 0, "", "ABCDEFGHIJ\n", nullptr, 11, 0, "ABCDEFGHIJ",
		 {"Failed to get HA serial number from conf."}},
		{"kernel without line feed", 0, "", "ABCDEFGHIJ", nullptr, 11, 0, "ABCDEFGHIJ",
		 {"Failed to get HA serial number from conf."}},
		{"kernel serial too long for the buffer", 0, "", "ABCDEFGHIJ\n", nullptr, 10, 0, "",
		 {"Failed to get HA serial number from conf."}, true},
		{"kernel serial cut to 35", 0, "", "0123456789012345678901234567890123456789\n", nullptr, 64, 0,
		 "01234567890123456789012345678901234", {"Failed to get HA serial number from conf."}},
		{"kernel custom", 1, "ha_sn=HA1\n", "K1\n", "KC1\n", 36, 0, "KC1",
		 {"Failed to get HA serial number from conf."}},
		{"custom never reads the plain serial", 1, "", "K1\n", nullptr, 36, -1, "",
		 {"Failed to get HA serial number from conf.", "Failed to get serial number"}},
		{"plain never reads the custom serial", 0, "", nullptr, "KC1\n", 36, -1, "",
		 {"Failed to get HA serial number from conf.", "Failed to get serial number"}},
		{"empty kernel serial", 0, "", "", nullptr, 36, -1, "",
		 {"Failed to get HA serial number from conf.", "Failed to get serial number"}},
		{"zero length", 0, "ha_sn=HA1\n", "K1\n", nullptr, 0, -1, "", {"Invalid argument"}},
		{"negative length", 0, "ha_sn=HA1\n", "K1\n", nullptr, -1, -1, "", {"Invalid argument"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		remove(kCache.c_str());
		WriteConf(c.conf);
		remove(kSerial);
		remove(kCustomSerial);
		if (c.serial)
			harness::WriteText(kSerial, c.serial);
		if (c.customSerial)
			harness::WriteText(kCustomSerial, c.customSerial);
		harness::LogCapture log("/dev/log");
		char buf[64];
		memset(buf, 'X', sizeof(buf));
		EXPECT_EQ(HAGetSN(c.custom, buf, c.len), c.result);
		if (c.result == 0) {
			EXPECT_STREQ(buf, c.sn);
			// A serial that does not fit leaves the whole buffer zero.
			if (c.zeroed) {
				EXPECT_EQ(std::string(buf, c.len), std::string(c.len, '\0'));
			}
		}
		for (const auto &e : c.errors)
			EXPECT_TRUE(HasHaLine(log, "ERROR", e));
		EXPECT_EQ(HaLines(log).size(), c.errors.size());
	}
}

TEST(HAGetSN, KernelSerialThatDoesNotFitIsRecorded)
{
	WriteConf("");
	harness::WriteText(kSerial, "ABCDEFGHIJ\n");
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
	char buf[10];
	EXPECT_EQ(HAGetSN(0, buf, sizeof(buf)), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(HAGetSN, CustomSerialOf31BytesIsTakenRaw)
{
	const std::string sn(40, 'S');
	WriteConf("ha_sn_custom=" + sn + "\n");
	char buf[40];
	memset(buf, 'X', sizeof(buf));
	EXPECT_EQ(HAGetSN(1, buf, 31), 0);
	EXPECT_EQ(std::string(buf, 32), std::string(31, 'S') + "X");
	EXPECT_EQ(HAGetSN(1, nullptr, 31), -1);
}

// Priority boost. A process counts as a storage worker by its command line,
// so the worker child writes the start of its own argument area.

struct Settings {
	int nice = 0;
	int ioprio = 0;
	int oomScoreAdj = 0;
	bool operator==(const Settings &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Settings &s)
{
	return os << "nice " << s.nice << " ioprio 0x" << std::hex << s.ioprio << std::dec << " oom_score_adj "
		  << s.oomScoreAdj;
}

// Fields of /proc/<pid>/stat from the third (state) on.
std::vector<std::string> StatFields(pid_t pid)
{
	std::string stat = harness::ReadText("/proc/" + std::to_string(pid) + "/stat");
	std::istringstream in(stat.substr(stat.rfind(')') + 2));
	std::vector<std::string> fields;
	for (std::string f; in >> f;)
		fields.push_back(f);
	return fields;
}

Settings ReadSettings(pid_t pid)
{
	Settings s;
	auto fields = StatFields(pid);
	s.nice = fields.size() > 16 ? std::stoi(fields[19 - 3]) : 99;
	s.ioprio = static_cast<int>(syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, pid));
	s.oomScoreAdj = std::stoi(harness::ReadText("/proc/" + std::to_string(pid) + "/oom_score_adj"));
	return s;
}

bool CanLowerOomScore()
{
	std::istringstream in(harness::ReadText("/proc/self/status"));
	for (std::string line; std::getline(in, line);)
		if (line.rfind("CapEff:", 0) == 0)
			return (std::stoull(line.substr(7), nullptr, 16) >> 24) & 1; // CAP_SYS_RESOURCE
	return false;
}

const Settings kBefore = {3, (2 << 13) | 5, 100};
const Settings kBoosted = {-15, 8192, -900};

// Gives this process the command line name (the rest of the area stays behind
// the terminating zero); false when the area is too small.
bool RenameCommandLine(const std::string &name)
{
	auto fields = StatFields(getpid());
	if (fields.size() < 47)
		return false;
	unsigned long start = std::stoul(fields[48 - 3]), end = std::stoul(fields[49 - 3]);
	if (end - start < name.size() + 1)
		return false;
	memcpy(reinterpret_cast<char *>(start), name.c_str(), name.size() + 1);
	return true;
}

enum class Call { GetSN, HostDirection };

// Runs the call in a child with kBefore applied; the call blocks on ha.conf (a
// FIFO) while this process reads the child's settings, then gets the text.
// during: the settings seen while blocked; returns the child's exit status
// (0: right answer and settings back to kBefore afterwards).
int RunBlockedCall(const std::string &cmdline, Call call, Settings &during)
{
	fs::create_directories(fs::path(kConf).parent_path());
	remove(kConf.c_str());
	if (mkfifo(kConf.c_str(), 0644) != 0)
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		if (!cmdline.empty() && !RenameCommandLine(cmdline))
			_exit(10);
		setpriority(PRIO_PROCESS, 0, kBefore.nice);
		syscall(SYS_ioprio_set, 1, 0, kBefore.ioprio);
		harness::WriteText("/proc/self/oom_score_adj", std::to_string(kBefore.oomScoreAdj));
		if (!(ReadSettings(getpid()) == kBefore))
			_exit(11);
		char buf[64] = {};
		bool ok = call == Call::GetSN ? HAGetSN(0, buf, sizeof(buf)) == 0 && strcmp(buf, "SN-1") == 0
					      : HAConfHostDirectionGet() == 0;
		if (!ok)
			_exit(12);
		_exit(ReadSettings(getpid()) == kBefore ? 0 : 13);
	}
	// The writer's open returns once the child has opened ha.conf to read it;
	// however long that takes (ctest bounds the run).
	int fd = -1;
	int status = 0;
	while ((fd = open(kConf.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
		if (errno != ENXIO) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return -1;
		}
		if (waitpid(pid, &status, WNOHANG) == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
		usleep(5000);
	}
	during = ReadSettings(pid);
	const char text[] = "ha_sn=SN-1\nhost0=nodeA\n";
	write(fd, text, sizeof(text) - 1);
	close(fd);
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HAWrappedCallBoost, StorageWorkerBoostedDuringTheCallAndRestoredAfter)
{
	struct {
		const char *name;
		const char *cmdline; // "": the test program's own
		bool running;
		Call call;
		bool boosted;
	} cases[] = {
		{"storage CGI worker", "quorscgi_QUOR.Storage.CGI.volume", true, Call::GetSN, true},
		{"core storage worker", "quorscgi_QUOR.Core.Storage.pool", true, Call::HostDirection, true},
		{"storage CGI worker, direction", "quorscgi_QUOR.Storage.CGI.x", true, Call::HostDirection, true},
		{"worker while the cluster is off", "quorscgi_QUOR.Storage.CGI.volume", false, Call::GetSN, false},
		{"other process", "", true, Call::GetSN, false},
		{"prefix without its last dot", "quorscgi_QUOR.Storage.CGI", true, Call::GetSN, false},
	};
	fs::create_directories("/etc.defaults");
	SetOwnHostname("nodeA");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		remove(kCache.c_str());
		remove("/tmp/.ha.not.running");
		SetRunning(c.running);
		Settings during;
		ASSERT_EQ(RunBlockedCall(c.cmdline, c.call, during), 0);
		Settings expected = c.boosted ? kBoosted : kBefore;
		// Lowering oom_score_adj takes CAP_SYS_RESOURCE, which some hosts withhold.
		if (!CanLowerOomScore())
			expected.oomScoreAdj = kBefore.oomScoreAdj;
		EXPECT_EQ(during, expected);
	}
}

TEST(HAWrappedCallBoost, SafeModeTestRestoresTheWorker)
{
	SetRunning(true);
	int status = harness::InChild([] {
		if (!RenameCommandLine("quorscgi_QUOR.Storage.CGI.safe"))
			return 10;
		setpriority(PRIO_PROCESS, 0, kBefore.nice);
		syscall(SYS_ioprio_set, 1, 0, kBefore.ioprio);
		harness::WriteText("/proc/self/oom_score_adj", std::to_string(kBefore.oomScoreAdj));
		if (HAIsSafeMode() != 0)
			return 11;
		return ReadSettings(getpid()) == kBefore ? 0 : 12;
	});
	EXPECT_EQ(status, 0);
}

} // namespace
