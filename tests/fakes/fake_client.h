// Test side shared by the stand-ins' clients: raw file access, the replace of
// a file a stand-in reads, the fault-rule check, the journal's lines and the
// preload itself. Raw system calls throughout: the stand-in is preloaded into
// this very process and must neither see, count nor journal the test's own
// set-up.
#ifndef FAKES_FAKE_CLIENT_H
#define FAKES_FAKE_CLIENT_H

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "fake_rules.h"
#include "sandbox.h"

namespace fake_client {

// One stand-in's files: its name (errors start with it) and the directory of
// the files it reads.
struct Files {
	const char *who;
	const char *dir;
};

[[noreturn]] inline void Fail(const Files &files, const std::string &what)
{
	throw std::runtime_error(std::string(files.who) + ": " + what);
}

inline int RawOpen(const std::string &path, int flags, mode_t mode = 0)
{
	return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path.c_str(), flags | O_CLOEXEC, mode));
}

inline void RawClose(int fd)
{
	syscall(SYS_close, fd);
}

inline void RawWriteAll(const Files &files, int fd, const char *data, size_t len, off_t offset, const std::string &path)
{
	while (len > 0) {
		long n = syscall(SYS_pwrite64, fd, data, len, offset);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			Fail(files, "cannot write " + path + ": " + strerror(errno));
		data += n;
		len -= n;
		offset += n;
	}
}

// The file's bytes; with missingIsEmpty "" when it does not exist.
inline std::string RawRead(const Files &files, const std::string &path, bool missingIsEmpty = false)
{
	int fd = RawOpen(path, O_RDONLY | O_NOFOLLOW);
	if (fd < 0) {
		if (missingIsEmpty && errno == ENOENT)
			return "";
		Fail(files, "cannot open " + path + ": " + strerror(errno));
	}
	std::string out;
	char buf[65536];
	for (;;) {
		long n = syscall(SYS_read, fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			int e = errno;
			RawClose(fd);
			Fail(files, "cannot read " + path + ": " + strerror(e));
		}
		if (n == 0)
			break;
		out.append(buf, n);
	}
	RawClose(fd);
	return out;
}

// path and every directory above it.
inline void MakeDirs(const Files &files, const std::string &path)
{
	for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
		std::string part = path.substr(0, at);
		if (syscall(SYS_mkdirat, AT_FDCWD, part.c_str(), 0755) != 0 && errno != EEXIST)
			Fail(files, "cannot make " + part + ": " + strerror(errno));
		if (at == std::string::npos)
			break;
	}
}

// Replaces path's contents at once (a new file renamed over it), so that the
// stand-in sees a changed file even within one clock tick and never half of one.
inline void Replace(const Files &files, const std::string &path, const std::string &text)
{
	MakeDirs(files, files.dir);
	std::string tmp = path + ".new";
	int fd = RawOpen(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
	if (fd < 0)
		Fail(files, "cannot create " + tmp + ": " + strerror(errno));
	RawWriteAll(files, fd, text.data(), text.size(), 0, tmp);
	RawClose(fd);
	if (syscall(SYS_renameat, AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str()) != 0)
		Fail(files, "cannot rename " + tmp + ": " + strerror(errno));
}

// Checks every rule as the stand-in will read it, then installs them at path.
inline void SetFaults(const Files &files, const fake_rules::Syntax &syntax, const std::string &path,
		      const std::string &rules)
{
	fake_rules::ForEachLine(rules.data(), rules.size(), [&](const char *line, size_t len) {
		fake_rules::Rule r;
		if (fake_rules::ParseRule(line, len, syntax, &r) < 0)
			Fail(files, "bad fault rule: " + std::string(line, len));
	});
	Replace(files, path, rules + "\n");
}

inline void ClearJournal(const Files &files, const std::string &path)
{
	MakeDirs(files, files.dir);
	int fd = RawOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
	if (fd >= 0)
		RawClose(fd);
}

inline std::vector<std::string> Split(const std::string &text, char sep)
{
	std::vector<std::string> parts;
	size_t start = 0;
	for (;;) {
		size_t end = text.find(sep, start);
		parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	return parts;
}

// The journal's lines of exactly `fields` tab-separated fields (none while
// there is no journal).
inline std::vector<std::vector<std::string>> JournalLines(const Files &files, const std::string &path, size_t fields)
{
	std::vector<std::vector<std::string>> lines;
	for (const auto &raw : Split(RawRead(files, path, true), '\n')) {
		std::vector<std::string> f = Split(raw, '\t');
		if (f.size() == fields)
			lines.push_back(std::move(f));
	}
	return lines;
}

// Host side: so preloaded into the test program (and its children), then
// alsoPreload when given.
inline void PreloadLibrary(harness::Sandbox &box, const char *so, const std::string &alsoPreload)
{
	std::string preload = so;
	if (!alsoPreload.empty())
		preload += " " + alsoPreload;
	box.SetEnv("LD_PRELOAD", preload);
	// An instrumented program refuses a library preloaded ahead of its runtime.
	std::string asan = "verify_asan_link_order=0";
	if (const char *v = getenv("ASAN_OPTIONS"); v && *v)
		asan = std::string(v) + ":" + asan;
	box.SetEnv("ASAN_OPTIONS", asan);
}

} // namespace fake_client

#endif
