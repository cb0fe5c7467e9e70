#include "fakemtd_client.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include "fake_client.h"
#include "fakemtd_rules.h"

#ifndef FAKEMTD_SO
#error FAKEMTD_SO names the stand-in library
#endif

namespace fakemtd {

namespace {

using fake_client::RawClose;
using fake_client::RawOpen;

constexpr fake_client::Files kFiles{"fakemtd", "/run/fakemtd"};

void RawWriteAll(int fd, const char *data, size_t len, off_t offset, const std::string &path)
{
	fake_client::RawWriteAll(kFiles, fd, data, len, offset, path);
}

// Parses a decimal field; text that starts with no digit gives 0.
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
	fake_client::PreloadLibrary(box, FAKEMTD_SO, alsoPreload);
	box.SetEnv("FAKEMTD_LAYOUT", kLayout);
	box.SetEnv("FAKEMTD_FAULTS", kFaults);
	box.SetEnv("FAKEMTD_JOURNAL", kJournal);
	box.MakeDir("/run/fakemtd");
}

// Devices are handled in list order, and each device's file is made before the layout file is
// replaced. For example, a device of size 0x18000 gets a 65536-byte write at 0, then a 32768-byte
// write at 0x10000. The kernel and managed keys appear only when they are true.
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
			// errno is saved before json_object_put, which could change it.
			int err = errno;
			json_object_put(list);
			fake_client::Fail(kFiles, "cannot create " + d.device + ": " + strerror(err));
		}
		for (uint32_t done = 0; done < d.size;) {
			uint32_t n = std::min<uint32_t>(d.size - done, blank.size());
			RawWriteAll(fd, blank.data(), n, done, d.device);
			done += n;
		}
		RawClose(fd);
	}
	// The text is copied out before json_object_put frees the list that owns it.
	std::string text = json_object_to_json_string_ext(list, JSON_C_TO_STRING_PRETTY);
	json_object_put(list);
	fake_client::Replace(kFiles, kLayout, text + "\n");
}

std::string Contents(const std::string &device)
{
	return fake_client::RawRead(kFiles, device);
}

void Write(const std::string &device, const std::string &bytes, uint32_t offset)
{
	int fd = RawOpen(device, O_WRONLY | O_NOFOLLOW);
	if (fd < 0)
		fake_client::Fail(kFiles, "cannot open " + device + ": " + strerror(errno));
	struct stat st;
	// The end is summed in 64 bits. For example, 16 bytes at offset 0xFFF8 into a 0x10000-byte
	// file end at 0x10008, so the write is refused.
	if (fstat(fd, &st) != 0 || static_cast<uint64_t>(offset) + bytes.size() > static_cast<uint64_t>(st.st_size)) {
		RawClose(fd);
		fake_client::Fail(kFiles, "bytes beyond the end of " + device);
	}
	RawWriteAll(fd, bytes.data(), bytes.size(), offset, device);
	RawClose(fd);
}

void SetFaults(const std::string &rules)
{
	fake_client::SetFaults(kFiles, fakemtd_rules::kSyntax, kFaults, rules);
}

std::vector<Call> Journal()
{
	std::vector<Call> calls;
	for (const auto &f : fake_client::JournalLines(kFiles, kJournal, 9)) {
		Call c;
		c.op = f[0];
		c.device = f[1];
		c.a = Number(f[2]);
		c.b = Number(f[3]);
		c.c = Number(f[4]);
		c.name = f[5];
		// Parsed as signed, so a result of -1 stays -1.
		c.result = strtol(f[6].c_str(), nullptr, 10);
		c.err = static_cast<int>(strtol(f[7].c_str(), nullptr, 10));
		c.progress = f[8];
		calls.push_back(c);
	}
	return calls;
}

void ClearJournal()
{
	fake_client::ClearJournal(kFiles, kJournal);
}

std::vector<int> ProgressSeen(char letter)
{
	std::vector<int> seen;
	for (const auto &c : Journal()) {
		// Keeps only records shaped LETTER:NUMBER. For example, "P:66:" gives 66, because strtol
		// stops at the second colon.
		if (c.op != "progress" || c.progress.size() < 3 || c.progress[0] != letter || c.progress[1] != ':')
			continue;
		seen.push_back(static_cast<int>(strtol(c.progress.c_str() + 2, nullptr, 10)));
	}
	return seen;
}

} // namespace fakemtd
