#include "fakeboard_client.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "fake_client.h"
#include "fakeboard_rules.h"

#ifndef FAKEBOARD_SO
#error FAKEBOARD_SO names the stand-in library
#endif

namespace fakeboard {

namespace {

// kChips is only touched by AddChip, which removes it.
const std::string kState = std::string(kDir) + "/state";
const std::string kFaults = std::string(kDir) + "/faults";
const std::string kJournal = std::string(kDir) + "/journal";
const std::string kChips = std::string(kDir) + "/chips";

using fake_client::RawClose;
using fake_client::RawOpen;
using fake_client::Split;

constexpr fake_client::Files kFiles{"fakeboard", kDir};

// The file's text, "" when it does not exist.
std::string RawRead(const std::string &path)
{
	return fake_client::RawRead(kFiles, path, true);
}

void Replace(const std::string &path, const std::string &text)
{
	fake_client::Replace(kFiles, path, text);
}

// The state file's lines but those for which drop is true, plus add.
template <typename F> void EditState(F drop, const std::string &add)
{
	// Blank lines are dropped, and the edited line moves to the end. For example, "permission
	// 1\nclock …\n" with SetPermission(3) becomes "clock …\npermission 3\n".
	std::string text;
	for (const auto &line : Split(RawRead(kState), '\n'))
		if (!line.empty() && !drop(Split(line, ' ')))
			text += line + "\n";
	Replace(kState, text + add + "\n");
}

// Lowercase with a 0x prefix, for example 45 gives "0x2d". Sixteen bytes hold the longest form,
// "0xffffffff", plus its terminator.
std::string Hex(uint32_t v)
{
	char buf[16];
	snprintf(buf, sizeof(buf), "0x%x", v);
	return buf;
}

// Reads two digits per byte, so "2d3a" gives "\x2d\x3a". A trailing odd digit is ignored.
std::string FromHex(const std::string &hex)
{
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out.push_back(static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
	return out;
}

// One journal record, in the field order op, device, value, data, result, err, note.
struct Line {
	std::string op, device, data, note;
	long long value = 0;
	long result = 0;
	int err = 0;
};

std::vector<Line> Lines()
{
	std::vector<Line> lines;
	// Each line is split into exactly seven fields.
	for (const auto &f : fake_client::JournalLines(kFiles, kJournal, 7)) {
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
	fake_client::PreloadLibrary(box, FAKEBOARD_SO, alsoPreload);
	box.SetEnv("FAKEBOARD_DIR", kDir);
	box.MakeDir(kDir);
	// An empty 0600 regular file is bound read-only over kBios, so the product opens a plain file
	// at the driver's path.
	std::string device = std::string(kDir) + "/quorbios.device";
	box.WriteFile(device, "", 0600);
	box.BindReadOnly(box.HostPath(device), kBios);
}

void SetPermission(int32_t answer)
{
	EditState([](const std::vector<std::string> &f) { return f[0] == "permission"; },
		  "permission " + std::to_string(answer));
}

// Each byte is written as bare hex with no padding, so {45, 58, 10, …} gives "clock 2d 3a a …".
void SetClock(const std::array<uint8_t, 7> &bytes)
{
	std::string line = "clock";
	for (uint8_t b : bytes)
		line += " " + Hex(b).substr(2);
	EditState([](const std::vector<std::string> &f) { return f[0] == "clock"; }, line);
}

// The open records of kBios are skipped, so only requests remain. The value field holds the
// request number.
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
// Only requests with result 0 count, so a block whose request a fault rule failed is left out.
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

// Counts every permit record, whether answered or failed.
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

// The match is on the second field alone, so this also drops every "reg" line for the same path.
// Registers set before AddChip are cleared.
void AddChip(unsigned host, Chip chip)
{
	std::string path = GpioPath(host);
	fake_client::MakeDirs(kFiles, path.substr(0, path.rfind('/')));
	// The file is created write-only with mode 0200, and O_NOFOLLOW refuses a link at the path. If
	// creation fails, fake_client::Fail is called with the reason.
	int fd = RawOpen(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0200);
	if (fd < 0)
		fake_client::Fail(kFiles, "cannot create " + path + ": " + strerror(errno));
	RawClose(fd);
	syscall(SYS_unlinkat, AT_FDCWD, kChips.c_str(), 0);
	EditState([&](const std::vector<std::string> &f) { return f.size() > 1 && f[1] == path; },
		  "chip " + path + (chip == Chip::k9705 ? " 9705" : " 3xxx"));
}

void SetRegister(unsigned host, int reg, uint32_t value)
{
	std::string path = GpioPath(host);
	std::string r = std::to_string(reg);
	// Replaces only the line for this path and register. For example, host 3, register 18 and
	// value 0x2d give "reg /sys/class/scsi_host/host3/quor_pm_gpio 18 0x2d".
	EditState([&](const std::vector<std::string> &f) { return f.size() > 2 && f[0] == "reg" && f[1] == path && f[2] == r; },
		  "reg " + path + " " + r + " " + Hex(value));
}

// Keeps every op on the path, opens included.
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

// A write that failed, or took 0 bytes, is not counted as a word.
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

// Bits 8 and 9 classify a word: 0x100 alone is a select, and both bits are a rest. For {0xb00,
// 0x900, 0xb00}, 0x900 gives 0x100, a select, and both neighbours give 0x300, so the result is
// true. A last word of 0xa00 gives 0x200, which is not a rest, so the result is false. With no
// select at all, including an empty list, the result is true.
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
	fake_client::SetFaults(kFiles, fakeboard_rules::kSyntax, kFaults, rules);
}

void ClearJournal()
{
	fake_client::ClearJournal(kFiles, kJournal);
}

} // namespace fakeboard
