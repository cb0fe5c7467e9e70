// Helpers for the cluster library's tests: its log lines, files planted in /tmp
// by others, a lock held by another process, a case of this program run under
// strace, and a process name.
#ifndef TESTS_CLUSTER_HA_TEST_UTIL_H
#define TESTS_CLUSTER_HA_TEST_UTIL_H

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "plant.h"

namespace hatest {

// One cluster log line: "[HA-<level>] <unit>:<line>: <text>".
struct HALine {
	std::string level;
	std::string text;
	int priority = -1; // facility * 8 + level, as received
};

inline std::optional<HALine> ParseHALine(const harness::LogEntry &e)
{
	const std::string &m = e.message;
	if (m.rfind("[HA-", 0) != 0)
		return std::nullopt;
	size_t close = m.find("] ");
	if (close == std::string::npos)
		return std::nullopt;
	size_t colon = m.find(':', close + 2);
	if (colon == std::string::npos)
		return std::nullopt;
	size_t end = colon + 1;
	while (end < m.size() && m[end] >= '0' && m[end] <= '9')
		++end;
	if (end == colon + 1 || m.compare(end, 2, ": ") != 0)
		return std::nullopt;
	HALine l;
	l.level = m.substr(4, close - 4);
	l.text = m.substr(end + 2);
	l.priority = e.priority;
	return l;
}

inline int PriorityOf(const std::string &level)
{
	if (level == "ERROR")
		return LOG_ERR;
	if (level == "WARN")
		return LOG_WARNING;
	if (level == "NOTICE")
		return LOG_NOTICE;
	if (level == "INFO")
		return LOG_INFO;
	return LOG_DEBUG;
}

// Every cluster log line received so far.
inline std::vector<HALine> HALines(harness::LogCapture &log)
{
	std::vector<HALine> lines;
	for (const auto &e : log.Entries())
		if (auto l = ParseHALine(e))
			lines.push_back(*l);
	return lines;
}

// True when a line with this level and text came at the level's priority
// (facility user). prefix: the text only has to start with text.
inline bool HasHALine(harness::LogCapture &log, const std::string &level, const std::string &text,
		      bool prefix = false)
{
	for (const auto &l : HALines(log))
		if (l.level == level && l.priority == (LOG_USER | PriorityOf(level)) &&
		    (prefix ? l.text.rfind(text, 0) == 0 : l.text == text))
			return true;
	return false;
}

// What may stand at a path in /tmp, made by root or by someone else.
enum class Plant {
	Absent,
	Trusted,       // regular file of root, 0644
	GroupWritable, // root's, 0664, of another group (root's own group may write)
	WorldWritable, // root's, 0666
	OtherOwner,    // regular file 0644 of uid 65534
	Link,          // symbolic link to a trusted file elsewhere
	Directory,
	Fifo,
	SecondName,    // root's 0644 file that also has the name path + ".target"
};

inline const char *PlantName(Plant p)
{
	static const char *const names[] = {"absent", "trusted", "group-writable", "world-writable",
					    "other owner", "link", "directory", "fifo", "second name"};
	return names[static_cast<int>(p)];
}

// Puts p at path with text as the file's content; a link points to path + ".target".
inline void PlantAt(const std::string &path, Plant p, const std::string &text = "")
{
	using harness::Planted;
	const std::string target = path + ".target";
	unlink(path.c_str());
	rmdir(path.c_str());
	switch (p) {
	case Plant::Absent:
		return;
	case Plant::Trusted:
		return harness::Plant(path, Planted::File, {.text = text});
	case Plant::GroupWritable:
		harness::Plant(path, Planted::File, {.mode = 0664, .text = text});
		ASSERT_EQ(chown(path.c_str(), 0, 1000), 0);
		return;
	case Plant::WorldWritable:
		return harness::Plant(path, Planted::File, {.mode = 0666, .text = text});
	case Plant::OtherOwner:
		return harness::Plant(path, Planted::File, {.owner = 65534, .text = text});
	case Plant::Link:
		harness::WriteText(target, text, 0644);
		return harness::Plant(path, Planted::Link, {.other = target.c_str()});
	case Plant::Directory:
		return harness::Plant(path, Planted::Directory, {.mode = 0755});
	case Plant::Fifo:
		return harness::Plant(path, Planted::Fifo);
	case Plant::SecondName:
		unlink(target.c_str());
		harness::WriteText(target, text, 0644);
		return harness::Plant(path, Planted::SecondName, {.other = target.c_str()});
	}
}

// lstat of path: a regular file of root with exactly mode.
inline bool IsRootFile(const std::string &path, mode_t mode)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
	       (st.st_mode & 07777) == mode;
}

inline bool LExists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// A child process that takes a lock with take() and holds it until Release()
// (or the end of the scope); Held() tells whether it got it.
class LockHolder {
public:
	template <typename Take> explicit LockHolder(Take take)
	{
		if (pipe(ready_) != 0 || pipe(done_) != 0)
			return;
		pid_ = fork();
		if (pid_ == 0) {
			char c = take() ? 'y' : 'n';
			(void)!write(ready_[1], &c, 1);
			(void)!read(done_[0], &c, 1);
			_exit(0);
		}
		char c = 0;
		held_ = pid_ > 0 && read(ready_[0], &c, 1) == 1 && c == 'y';
	}
	~LockHolder() { Release(); }
	LockHolder(const LockHolder &) = delete;
	LockHolder &operator=(const LockHolder &) = delete;
	bool Held() const { return held_; }
	void Release()
	{
		if (pid_ <= 0)
			return;
		(void)!write(done_[1], "x", 1);
		waitpid(pid_, nullptr, 0);
		pid_ = -1;
	}

private:
	int ready_[2] = {-1, -1};
	int done_[2] = {-1, -1};
	pid_t pid_ = -1;
	bool held_ = false;
};

// Runs the case testCase of this program (a DISABLED_ case, so that it runs only
// here) under strace, tracing syscalls. The trace lines, or nothing when the run
// failed; *status gets the program's exit status.
inline std::vector<std::string> TraceCase(const std::string &testCase, const std::string &syscalls, int *status)
{
	char self[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	*status = -1;
	if (n < 0)
		return {};
	self[n] = '\0';
	const std::string out = "/run/ha-trace.txt";
	unlink(out.c_str());
	std::string filter = "--gtest_filter=" + testCase;
	std::string trace = "trace=" + syscalls;
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		// The leak checker cannot run under ptrace.
		const char *asan = getenv("ASAN_OPTIONS");
		std::string opts = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
		setenv("ASAN_OPTIONS", opts.c_str(), 1);
		execl("/usr/bin/strace", "strace", "-f", "-qq", "-e", trace.c_str(), "-o", out.c_str(), self,
		      "--gtest_also_run_disabled_tests", filter.c_str(), static_cast<char *>(nullptr));
		_exit(127);
	}
	int st = 0;
	if (pid < 0 || waitpid(pid, &st, 0) != pid)
		return {};
	*status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	return harness::SplitLines(harness::ReadText(out));
}

// Trace lines that name path in quotes.
inline int CountOn(const std::vector<std::string> &lines, const std::string &path)
{
	int count = 0;
	for (const auto &l : lines)
		if (l.find("\"" + path + "\"") != std::string::npos)
			++count;
	return count;
}

// Rewrites this process's command line (what /proc/<pid>/cmdline shows) to text
// alone; false when the argument area is too small.
inline bool SetCmdline(const std::string &text)
{
	std::string stat = harness::ReadText("/proc/self/stat");
	size_t paren = stat.rfind(')');
	if (paren == std::string::npos)
		return false;
	std::istringstream in(stat.substr(paren + 2));
	std::vector<std::string> fields;
	for (std::string f; in >> f;)
		fields.push_back(f);
	// Fields from the third on; arg_start and arg_end are the 48th and 49th.
	if (fields.size() < 47)
		return false;
	unsigned long start = std::stoul(fields[45]), end = std::stoul(fields[46]);
	if (end <= start || text.size() + 1 > end - start)
		return false;
	char *area = reinterpret_cast<char *>(start);
	memset(area, 0, end - start);
	memcpy(area, text.data(), text.size());
	return true;
}

} // namespace hatest

#endif
