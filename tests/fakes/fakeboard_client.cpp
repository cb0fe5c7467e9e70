#include "fakeboard_client.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fakeboard_rules.h"
#include "sandbox.h"

#ifndef FAKEBOARD_SO
#error FAKEBOARD_SO names the stand-in library
#endif

namespace fakeboard {

namespace {

const std::string kState = std::string(kDir) + "/state";
const std::string kFaults = std::string(kDir) + "/faults";
const std::string kJournal = std::string(kDir) + "/journal";
const std::string kChips = std::string(kDir) + "/chips";

// Raw system calls: the stand-in is preloaded into this very process and must
// not take the test's own files for served ones.
int RawOpen(const std::string &path, int flags, mode_t mode = 0)
{
	return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path.c_str(), flags | O_CLOEXEC, mode));
}

void RawClose(int fd)
{
	syscall(SYS_close, fd);
}

void RawWriteAll(int fd, const std::string &text, const std::string &path)
{
	const char *p = text.data();
	size_t len = text.size();
	while (len > 0) {
		long n = syscall(SYS_write, fd, p, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			throw std::runtime_error("fakeboard: cannot write " + path + ": " + strerror(errno));
		p += n;
		len -= n;
	}
}

// The file's text, "" when it does not exist.
std::string RawRead(const std::string &path)
{
	int fd = RawOpen(path, O_RDONLY | O_NOFOLLOW);
	if (fd < 0) {
		if (errno == ENOENT)
			return "";
		throw std::runtime_error("fakeboard: cannot open " + path + ": " + strerror(errno));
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
			throw std::runtime_error("fakeboard: cannot read " + path + ": " + strerror(e));
		}
		if (n == 0)
			break;
		out.append(buf, n);
	}
	RawClose(fd);
	return out;
}

void MakeDirs(const std::string &path)
{
	for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
		std::string part = path.substr(0, at);
		if (syscall(SYS_mkdirat, AT_FDCWD, part.c_str(), 0755) != 0 && errno != EEXIST)
			throw std::runtime_error("fakeboard: cannot make " + part + ": " + strerror(errno));
		if (at == std::string::npos)
			break;
	}
}

// Replaces path's contents at once (a new file renamed over it), so that the
// stand-in sees a changed file even within one clock tick and never half of one.
void Replace(const std::string &path, const std::string &text)
{
	MakeDirs(kDir);
	std::string tmp = path + ".new";
	int fd = RawOpen(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
	if (fd < 0)
		throw std::runtime_error("fakeboard: cannot create " + tmp + ": " + strerror(errno));
	RawWriteAll(fd, text, tmp);
	RawClose(fd);
	if (syscall(SYS_renameat, AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str()) != 0)
		throw std::runtime_error("fakeboard: cannot rename " + tmp + ": " + strerror(errno));
}

std::vector<std::string> Split(const std::string &text, char sep)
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

// The state file's lines but those for which drop is true, plus add.
template <typename F> void EditState(F drop, const std::string &add)
{
	std::string text;
	for (const auto &line : Split(RawRead(kState), '\n'))
		if (!line.empty() && !drop(Split(line, ' ')))
			text += line + "\n";
	Replace(kState, text + add + "\n");
}

std::string Hex(uint32_t v)
{
	char buf[16];
	snprintf(buf, sizeof(buf), "0x%x", v);
	return buf;
}

std::string FromHex(const std::string &hex)
{
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out.push_back(static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
	return out;
}

struct Line {
	std::string op, device, data, note;
	long long value = 0;
	long result = 0;
	int err = 0;
};

std::vector<Line> Lines()
{
	std::vector<Line> lines;
	for (const auto &raw : Split(RawRead(kJournal), '\n')) {
		std::vector<std::string> f = Split(raw, '\t');
		if (f.size() != 7)
			continue;
		Line l;
		l.op = f[0];
		l.device = f[1];
		l.value = strtoll(f[2].c_str(), nullptr, 10);
		l.data = f[3];
		l.result = strtol(f[4].c_str(), nullptr, 10);
		l.err = static_cast<int>(strtol(f[5].c_str(), nullptr, 10));
		l.note = f[6];
		lines.push_back(l);
	}
	return lines;
}

} // namespace

void Preload(harness::Sandbox &box, const std::string &alsoPreload)
{
	std::string preload = FAKEBOARD_SO;
	if (!alsoPreload.empty())
		preload += " " + alsoPreload;
	box.SetEnv("LD_PRELOAD", preload);
	box.SetEnv("FAKEBOARD_DIR", kDir);
	// An instrumented program refuses a library preloaded ahead of its runtime.
	std::string asan = "verify_asan_link_order=0";
	if (const char *v = getenv("ASAN_OPTIONS"); v && *v)
		asan = std::string(v) + ":" + asan;
	box.SetEnv("ASAN_OPTIONS", asan);
	box.MakeDir(kDir);
	std::string device = std::string(kDir) + "/quorbios.device";
	box.WriteFile(device, "", 0600);
	box.BindReadOnly(box.HostPath(device), kBios);
}

void SetPermission(int32_t answer)
{
	EditState([](const std::vector<std::string> &f) { return f[0] == "permission"; },
		  "permission " + std::to_string(answer));
}

void SetClock(const std::array<uint8_t, 7> &bytes)
{
	std::string line = "clock";
	for (uint8_t b : bytes)
		line += " " + Hex(b).substr(2);
	EditState([](const std::vector<std::string> &f) { return f[0] == "clock"; }, line);
}

std::vector<BiosCall> BiosCalls()
{
	std::vector<BiosCall> calls;
	for (const auto &l : Lines()) {
		if (l.device != kBios || l.op == "open")
			continue;
		BiosCall c;
		c.op = l.op;
		c.request = static_cast<uint32_t>(l.value);
		c.bytes = FromHex(l.data);
		c.result = l.result;
		c.err = l.err;
		calls.push_back(c);
	}
	return calls;
}

namespace {
std::vector<std::string> Blocks(const std::string &op)
{
	std::vector<std::string> blocks;
	for (const auto &c : BiosCalls())
		if (c.op == op && c.result == 0)
			blocks.push_back(c.bytes);
	return blocks;
}
} // namespace

std::vector<std::string> Schedules()
{
	return Blocks("schedule");
}

std::vector<std::string> Controls()
{
	return Blocks("control");
}

int PermissionQueries()
{
	int n = 0;
	for (const auto &c : BiosCalls())
		n += c.op == "permit";
	return n;
}

std::string GpioPath(unsigned host)
{
	return "/sys/class/scsi_host/host" + std::to_string(host) + "/quor_pm_gpio";
}

void AddChip(unsigned host, Chip chip)
{
	std::string path = GpioPath(host);
	MakeDirs(path.substr(0, path.rfind('/')));
	int fd = RawOpen(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0200);
	if (fd < 0)
		throw std::runtime_error("fakeboard: cannot create " + path + ": " + strerror(errno));
	RawClose(fd);
	syscall(SYS_unlinkat, AT_FDCWD, kChips.c_str(), 0);
	EditState([&](const std::vector<std::string> &f) { return f.size() > 1 && f[1] == path; },
		  "chip " + path + (chip == Chip::k9705 ? " 9705" : " 3xxx"));
}

void SetRegister(unsigned host, int reg, uint32_t value)
{
	std::string path = GpioPath(host);
	std::string r = std::to_string(reg);
	EditState([&](const std::vector<std::string> &f) { return f.size() > 2 && f[0] == "reg" && f[1] == path && f[2] == r; },
		  "reg " + path + " " + r + " " + Hex(value));
}

std::vector<GpioCall> GpioCalls(unsigned host)
{
	std::string path = GpioPath(host);
	std::vector<GpioCall> calls;
	for (const auto &l : Lines()) {
		if (l.device != path)
			continue;
		GpioCall c;
		c.op = l.op;
		c.host = host;
		c.value = static_cast<long>(l.value);
		c.text = l.data;
		c.result = l.result;
		c.err = l.err;
		c.unframed = l.note == "unframed";
		calls.push_back(c);
	}
	return calls;
}

std::vector<uint32_t> Words(unsigned host)
{
	std::vector<uint32_t> words;
	for (const auto &c : GpioCalls(host))
		if (c.op == "write" && c.result > 0)
			words.push_back(static_cast<uint32_t>(c.value));
	return words;
}

std::vector<int> Reads(unsigned host)
{
	std::vector<int> regs;
	for (const auto &c : GpioCalls(host))
		if (c.op == "read" && c.result > 0)
			regs.push_back(static_cast<int>(c.value));
	return regs;
}

bool SelectsFramed(const std::vector<uint32_t> &words)
{
	auto rest = [](uint32_t w) { return (w & 0x300) == 0x300; };
	for (size_t i = 0; i < words.size(); ++i) {
		if ((words[i] & 0x300) != 0x100)
			continue;
		if (i == 0 || !rest(words[i - 1]) || i + 1 == words.size() || !rest(words[i + 1]))
			return false;
	}
	return true;
}

void SetFaults(const std::string &rules)
{
	fakemtd_rules::ForEachLine(rules.data(), rules.size(), [&](const char *line, size_t len) {
		fakeboard_rules::Rule r;
		if (fakeboard_rules::ParseRule(line, len, &r) < 0)
			throw std::runtime_error("fakeboard: bad fault rule: " + std::string(line, len));
	});
	Replace(kFaults, rules + "\n");
}

void ClearJournal()
{
	MakeDirs(kDir);
	int fd = RawOpen(kJournal, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
	if (fd >= 0)
		RawClose(fd);
}

} // namespace fakeboard
