#include "fakemtd_client.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <json-c/json.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fakemtd_rules.h"
#include "sandbox.h"

#ifndef FAKEMTD_SO
#error FAKEMTD_SO names the stand-in library
#endif

namespace fakemtd {

namespace {

// Raw system calls: the stand-in is preloaded into this very process and must
// neither see, count nor journal the test's own set-up of the devices.
int RawOpen(const std::string &path, int flags, mode_t mode = 0)
{
	return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path.c_str(), flags | O_CLOEXEC, mode));
}

void RawClose(int fd)
{
	syscall(SYS_close, fd);
}

void RawWriteAll(int fd, const char *data, size_t len, off_t offset, const std::string &path)
{
	while (len > 0) {
		long n = syscall(SYS_pwrite64, fd, data, len, offset);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			throw std::runtime_error("fakemtd: cannot write " + path + ": " + strerror(errno));
		data += n;
		len -= n;
		offset += n;
	}
}

std::string RawRead(const std::string &path)
{
	int fd = RawOpen(path, O_RDONLY | O_NOFOLLOW);
	if (fd < 0)
		throw std::runtime_error("fakemtd: cannot open " + path + ": " + strerror(errno));
	std::string out;
	char buf[65536];
	for (;;) {
		long n = syscall(SYS_read, fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			int e = errno;
			RawClose(fd);
			throw std::runtime_error("fakemtd: cannot read " + path + ": " + strerror(e));
		}
		if (n == 0)
			break;
		out.append(buf, n);
	}
	RawClose(fd);
	return out;
}

void MakeRunDir()
{
	syscall(SYS_mkdirat, AT_FDCWD, "/run/fakemtd", 0755);
}

// Replaces path's contents at once (a new file renamed over it), so that the
// stand-in sees a changed file even within one clock tick and never half of one.
void Replace(const std::string &path, const std::string &text)
{
	MakeRunDir();
	std::string tmp = path + ".new";
	int fd = RawOpen(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
	if (fd < 0)
		throw std::runtime_error("fakemtd: cannot create " + tmp + ": " + strerror(errno));
	RawWriteAll(fd, text.data(), text.size(), 0, tmp);
	RawClose(fd);
	if (syscall(SYS_renameat, AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str()) != 0)
		throw std::runtime_error("fakemtd: cannot rename " + tmp + ": " + strerror(errno));
}

uint64_t Number(const std::string &field)
{
	return strtoull(field.c_str(), nullptr, 10);
}

} // namespace

void Preload(harness::Sandbox &box)
{
	Preload(box, "");
}

void Preload(harness::Sandbox &box, const std::string &alsoPreload)
{
	std::string preload = FAKEMTD_SO;
	if (!alsoPreload.empty())
		preload += " " + alsoPreload;
	box.SetEnv("LD_PRELOAD", preload);
	box.SetEnv("FAKEMTD_LAYOUT", kLayout);
	box.SetEnv("FAKEMTD_FAULTS", kFaults);
	box.SetEnv("FAKEMTD_JOURNAL", kJournal);
	// An instrumented program refuses a library preloaded ahead of its runtime.
	std::string asan = "verify_asan_link_order=0";
	if (const char *v = getenv("ASAN_OPTIONS"); v && *v)
		asan = std::string(v) + ":" + asan;
	box.SetEnv("ASAN_OPTIONS", asan);
	box.MakeDir("/run/fakemtd");
}

void Install(const std::vector<Device> &devices, unsigned char fill)
{
	json_object *list = json_object_new_array();
	std::string blank(65536, static_cast<char>(fill));
	for (const auto &d : devices) {
		json_object *o = json_object_new_object();
		json_object_object_add(o, "device", json_object_new_string(d.device.c_str()));
		json_object_object_add(o, "name", json_object_new_string(d.name.c_str()));
		json_object_object_add(o, "offset", json_object_new_int64(d.offset));
		json_object_object_add(o, "size", json_object_new_int64(d.size));
		json_object_object_add(o, "erasesize", json_object_new_int64(d.erasesize));
		if (d.kernel)
			json_object_object_add(o, "kernel", json_object_new_boolean(1));
		if (d.managed)
			json_object_object_add(o, "managed", json_object_new_boolean(1));
		json_object_array_add(list, o);
		if (d.kernel)
			continue;
		int fd = RawOpen(d.device, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0660);
		if (fd < 0) {
			json_object_put(list);
			throw std::runtime_error("fakemtd: cannot create " + d.device + ": " + strerror(errno));
		}
		for (uint32_t done = 0; done < d.size;) {
			uint32_t n = std::min<uint32_t>(d.size - done, blank.size());
			RawWriteAll(fd, blank.data(), n, done, d.device);
			done += n;
		}
		RawClose(fd);
	}
	std::string text = json_object_to_json_string_ext(list, JSON_C_TO_STRING_PRETTY);
	json_object_put(list);
	Replace(kLayout, text + "\n");
}

std::string Contents(const std::string &device)
{
	return RawRead(device);
}

void Write(const std::string &device, const std::string &bytes, uint32_t offset)
{
	int fd = RawOpen(device, O_WRONLY | O_NOFOLLOW);
	if (fd < 0)
		throw std::runtime_error("fakemtd: cannot open " + device + ": " + strerror(errno));
	struct stat st;
	if (fstat(fd, &st) != 0 || static_cast<uint64_t>(offset) + bytes.size() > static_cast<uint64_t>(st.st_size)) {
		RawClose(fd);
		throw std::runtime_error("fakemtd: bytes beyond the end of " + device);
	}
	RawWriteAll(fd, bytes.data(), bytes.size(), offset, device);
	RawClose(fd);
}

void SetFaults(const std::string &rules)
{
	fakemtd_rules::ForEachLine(rules.data(), rules.size(), [&](const char *line, size_t len) {
		fakemtd_rules::Rule r;
		if (fakemtd_rules::ParseRule(line, len, &r) < 0)
			throw std::runtime_error("fakemtd: bad fault rule: " + std::string(line, len));
	});
	Replace(kFaults, rules + "\n");
}

std::vector<Call> Journal()
{
	std::vector<Call> calls;
	struct stat st;
	if (stat(kJournal, &st) != 0)
		return calls;
	std::string text = RawRead(kJournal);
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		std::vector<std::string> f;
		for (size_t s = pos;;) {
			size_t tab = text.find('\t', s);
			if (tab == std::string::npos || tab > end) {
				f.push_back(text.substr(s, end - s));
				break;
			}
			f.push_back(text.substr(s, tab - s));
			s = tab + 1;
		}
		pos = end + 1;
		if (f.size() != 9)
			continue;
		Call c;
		c.op = f[0];
		c.device = f[1];
		c.a = Number(f[2]);
		c.b = Number(f[3]);
		c.c = Number(f[4]);
		c.name = f[5];
		c.result = strtol(f[6].c_str(), nullptr, 10);
		c.err = static_cast<int>(strtol(f[7].c_str(), nullptr, 10));
		c.progress = f[8];
		calls.push_back(c);
	}
	return calls;
}

void ClearJournal()
{
	MakeRunDir();
	int fd = RawOpen(kJournal, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
	if (fd >= 0)
		RawClose(fd);
}

std::vector<int> ProgressSeen(char letter)
{
	std::vector<int> seen;
	for (const auto &c : Journal()) {
		if (c.op != "progress" || c.progress.size() < 3 || c.progress[0] != letter || c.progress[1] != ':')
			continue;
		seen.push_back(static_cast<int>(strtol(c.progress.c_str() + 2, nullptr, 10)));
	}
	return seen;
}

} // namespace fakemtd
