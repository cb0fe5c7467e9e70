// Fixtures of the configuration and status tests: ha.conf, the own host name,
// the cluster's flag files and daemons, and matching cluster log lines.
#ifndef TESTS_CLUSTER_HA_CONF_FIXTURE_H
#define TESTS_CLUSTER_HA_CONF_FIXTURE_H

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "ha_test_util.h"
#include "log_capture.h"
#include "quorha/ha_conf.h"
#include "sandbox.h"

namespace ha_test {

inline const std::string kConf = HA_CONF_PATH;
inline const std::string kCache = HA_CONF_CACHE_PATH;
inline const std::string kNodeStatus = HA_NODE_STATUS_PATH;

// ha.conf lives under /usr, which the host gives read-only.
inline void ConfSandbox(harness::Sandbox &box)
{
	box.AddTmpfs("/usr/quor/etc", 4ULL << 20);
}

inline void WriteConf(const std::string &text)
{
	harness::WriteText(kConf, text);
}

// The name this node had before it joined the cluster, as the cluster package saves it.
inline void SetOwnHostname(const std::string &name)
{
	harness::WriteText("/tmp/.ha.hostname.original", name);
}

inline void SetRunning(bool running)
{
	if (running)
		harness::WriteText("/tmp/.ha.running", "");
	else
		remove("/tmp/.ha.running");
}

inline void WriteNodeStatus(const std::string &text)
{
	std::filesystem::create_directories("/tmp/ha");
	chmod("/tmp/ha", 0755);
	harness::WriteText(kNodeStatus, text);
}

// A process the test starts, named in a daemon's pid file while it lives.
class Daemon {
public:
	explicit Daemon(const std::string &pidFile)
	{
		pid_ = fork();
		if (pid_ == 0) {
			for (;;)
				pause();
		}
		harness::WriteText(pidFile, std::to_string(pid_) + "\n");
	}
	~Daemon()
	{
		if (pid_ > 0) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
	}
	Daemon(const Daemon &) = delete;
	Daemon &operator=(const Daemon &) = delete;

private:
	pid_t pid_ = -1;
};

// The cluster log lines received so far, as "LEVEL/priority text".
inline std::vector<std::string> HaLines(harness::LogCapture &log)
{
	std::vector<std::string> lines;
	for (const auto &l : hatest::HALines(log))
		lines.push_back(l.level + "/" + std::to_string(l.priority & 7) + " " + l.text);
	return lines;
}

// The line as HaLines shows it, with the priority the level word stands for.
inline std::string HaLine(const std::string &level, const std::string &text)
{
	return level + "/" + std::to_string(hatest::PriorityOf(level)) + " " + text;
}

// Success when the log holds the line at the level's priority; the lines seen otherwise.
inline ::testing::AssertionResult HasHaLine(harness::LogCapture &log, const std::string &level, const std::string &text)
{
	const std::string want = HaLine(level, text);
	std::string seen;
	for (const auto &l : HaLines(log)) {
		if (l == want)
			return ::testing::AssertionSuccess();
		seen += "\n  " + l;
	}
	return ::testing::AssertionFailure() << "no \"" << want << "\" among:" << seen;
}

} // namespace ha_test

#endif
