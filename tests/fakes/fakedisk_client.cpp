/*
 * Builds the files the preloaded disk library reads, and reads back the journal it writes. Preload
 * runs on the host: it installs the library, sets FAKEDISK_DIR and binds one empty node file per
 * disk name under /dev. SetDisk then writes each answer block as its own file under kDir/<name>,
 * and the block builders (Identify, SmartValues, ScsiInquiry and the rest) produce the byte
 * layouts those files hold. Calls and Opens parse the journal lines of 21 fields each. SetFaults
 * and ClearJournal rewrite the faults file and the journal, all through fake_client with kFiles.
 */
#include "fakedisk_client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fake_client.h"
#include "fakedisk_rules.h"

#ifndef FAKEDISK_SO
#error FAKEDISK_SO names the stand-in library
#endif

namespace fakedisk {

namespace {

// Identifies this library's name and directory to every fake_client helper below.
constexpr fake_client::Files kFiles{"fakedisk", kDir};

// Two lowercase hex digits of the low byte, used to name per-page files: page 0x1C gives "1c".
std::string Hex2(int v)
{
	char buf[8];
	snprintf(buf, sizeof(buf), "%02x", v & 0xFF);
	return buf;
}

// Decodes pairs of hex digits into bytes, so "4d00" gives 0x4D 0x00. A trailing odd digit is
// dropped, and an empty string gives an empty result.
std::string FromHex(const std::string &hex)
{
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out.push_back(static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
	return out;
}

// Writes or removes one block file of the disk's directory.
void PutBlock(const std::string &dir, const std::string &file, const std::string &bytes)
{
	// An empty block means missing, so its file is removed. ENOENT is accepted, which lets SetDisk
	// clear blocks that never existed without failing.
	std::string path = dir + "/" + file;
	if (bytes.empty()) {
		if (syscall(SYS_unlinkat, AT_FDCWD, path.c_str(), 0) != 0 && errno != ENOENT)
			fake_client::Fail(kFiles, "cannot remove " + path + ": " + strerror(errno));
		return;
	}
	fake_client::Replace(kFiles, path, bytes);
}

// Blank-padded text of n bytes, stored as ATA strings are: the first
// character of each word in its high byte.
void PutAtaString(std::string &block, size_t offset, const std::string &text, size_t n)
{
	// Truncates to n, pads with blanks, then swaps each byte pair: "SN12" at n 4 is stored as
	// "NS21". Every caller passes an even n, so no odd last byte is left unwritten.
	std::string padded = text.substr(0, n);
	padded.resize(n, ' ');
	for (size_t i = 0; i + 1 < n; i += 2) {
		block[offset + i] = padded[i + 1];
		block[offset + i + 1] = padded[i];
	}
}

// Byte 511 so that the 512 bytes sum to 0.
void PutChecksum(std::string &block)
{
	// Sums bytes 0 to 510, the signature included, and stores what brings the low byte to zero. A
	// sum of 0x1A5 gives 0x5B, and 0x1A5 + 0x5B = 0x200. A low byte of 0 gives 0, not 256.
	unsigned sum = 0;
	for (size_t i = 0; i < 511; ++i)
		sum += static_cast<unsigned char>(block[i]);
	block[511] = static_cast<char>((256 - (sum & 0xFF)) & 0xFF);
}

} // namespace

void Preload(harness::Sandbox &box, const std::vector<std::string> &names, const std::string &alsoPreload)
{
	fake_client::PreloadLibrary(box, FAKEDISK_SO, alsoPreload);
	// FAKEDISK_DIR carries kDir into the sandboxed process; blocks, journal and faults all live
	// under it.
	box.SetEnv("FAKEDISK_DIR", kDir);
	box.MakeDir(kDir);
	for (const auto &name : names) {
		// Rejects names that are empty, start with a dot or contain "..", so the node file stays
		// under kDir/nodes.
		if (name.empty() || name[0] == '.' || name.find("..") != std::string::npos)
			throw std::runtime_error("fakedisk: bad disk name " + name);
		// Slashes become underscores, so "disk/a" maps to one flat node file, while the bind
		// target keeps the original path.
		std::string flat = name;
		for (char &c : flat)
			if (c == '/')
				c = '_';
		std::string node = std::string(kDir) + "/nodes/" + flat;
		box.WriteFile(node, "", 0600);
		box.BindReadOnly(box.HostPath(node), "/dev/" + name);
	}
}

void SetDisk(const std::string &name, const Disk &disk)
{
	// Blocks go to kDir/<name> with the unflattened name. Every field is written or removed on
	// each call, so a Disk replaces all that an earlier SetDisk left.
	std::string dir = std::string(kDir) + "/" + name;
	fake_client::MakeDirs(kFiles, dir);
	PutBlock(dir, "identify", disk.identify);
	PutBlock(dir, "packet_identify", disk.packetIdentify);
	PutBlock(dir, "smart", disk.smart);
	PutBlock(dir, "thresholds", disk.thresholds);
	PutBlock(dir, "selftest_log", disk.selftestLog);
	PutBlock(dir, "log_directory", disk.logDirectory);
	PutBlock(dir, "inquiry", disk.inquiry);
	PutBlock(dir, "vpd80", disk.vpd80);
	PutBlock(dir, "request_sense", disk.requestSense);
	// Any negative value removes the file. Otherwise one byte holds the low 8 bits, so 0xFF is
	// stored as the single byte 0xFF.
	PutBlock(dir, "power_mode", disk.powerMode < 0 ? "" : std::string(1, static_cast<char>(disk.powerMode)));
	PutBlock(dir, "tur_status", disk.turStatus < 0 ? "" : std::string(1, static_cast<char>(disk.turStatus)));
	// Pages of an earlier SetDisk that this one lacks go.
	for (int page = 0; page < 256; ++page) {
		// Every page number from 0 to 255 is visited for both kinds, so 512 files are written or
		// removed. Map keys outside that range are never written.
		auto log = disk.logPages.find(page);
		PutBlock(dir, "logpage_" + Hex2(page), log == disk.logPages.end() ? "" : log->second);
		auto mode = disk.modePages.find(page);
		PutBlock(dir, "modepage_" + Hex2(page), mode == disk.modePages.end() ? "" : mode->second);
	}
}

std::string Identify(const std::string &serial, const std::string &firmware, const std::string &model, bool signature,
		     bool goodSum, bool packet)
{
	// Bytes 0 and 1 form word 0 little-endian, so 0x80 in byte 1 is its bit 15.
	std::string b(512, '\0');
	if (packet)
		b[1] = static_cast<char>(0x80);
	else
		b[0] = 0x40; // fixed device
	// Byte offsets are twice the word numbers: serial at word 10, firmware at word 23, model at
	// word 27.
	PutAtaString(b, 20, serial, 20);
	PutAtaString(b, 46, firmware, 8);
	PutAtaString(b, 54, model, 40);
	if (signature) {
		b[510] = static_cast<char>(0xA5);
		PutChecksum(b);
		// Adding 1 after the checksum leaves the 512 bytes summing to 1 mod 256.
		if (!goodSum)
			b[511] = static_cast<char>(b[511] + 1);
	}
	return b;
}

std::string SmartValues(const std::vector<Attr> &attrs)
{
	// Thirty 12-byte entries starting at byte 2 end at byte 361, well before the checksum byte.
	if (attrs.size() > 30)
		throw std::runtime_error("fakedisk: more than 30 SMART attributes");
	std::string b(512, '\0');
	// Bytes 0-1 hold revision 0x0010 little-endian.
	b[0] = 0x10;
	for (size_t i = 0; i < attrs.size(); ++i) {
		const Attr &a = attrs[i];
		size_t at = 2 + 12 * i;
		b[at] = static_cast<char>(a.id);
		b[at + 1] = static_cast<char>(a.flags & 0xFF);
		b[at + 2] = static_cast<char>(a.flags >> 8);
		b[at + 3] = static_cast<char>(a.current);
		b[at + 4] = static_cast<char>(a.worst);
		// Raw is written little-endian in six bytes, so bits above 47 are dropped; 0x3c00120028
		// gives 28 00 12 00 3c 00. Byte 11 of each entry stays zero.
		for (int k = 0; k < 6; ++k)
			b[at + 5 + k] = static_cast<char>((a.raw >> (8 * k)) & 0xFF);
	}
	PutChecksum(b);
	return b;
}

std::string Thresholds(const std::vector<Threshold> &thresholds)
{
	if (thresholds.size() > 30)
		throw std::runtime_error("fakedisk: more than 30 SMART thresholds");
	std::string b(512, '\0');
	b[0] = 0x10;
	for (size_t i = 0; i < thresholds.size(); ++i) {
		// Uses the same 12-byte stride as SmartValues, id then threshold value; the other bytes
		// stay zero.
		b[2 + 12 * i] = static_cast<char>(thresholds[i].id);
		b[3 + 12 * i] = static_cast<char>(thresholds[i].value);
	}
	PutChecksum(b);
	return b;
}

std::string ScsiInquiry(const std::string &vendor, const std::string &product, const std::string &revision)
{
	// Byte 0 stays zero, the direct-access type. Byte 4 counts the 31 bytes after it, 36 in all.
	std::string b(36, '\0');
	b[2] = 0x06; // SPC-4
	b[3] = 0x02; // response data format
	b[4] = 31;   // additional length
	// Truncates or blank-pads text to n and overwrites in place, so the block stays 36 bytes.
	auto put = [&](size_t at, const std::string &text, size_t n) {
		std::string padded = text.substr(0, n);
		padded.resize(n, ' ');
		b.replace(at, n, padded);
	};
	put(8, vendor, 8);
	put(16, product, 16);
	put(32, revision, 4);
	return b;
}

std::string Vpd80(const std::string &serial)
{
	std::string b(4, '\0');
	b[1] = static_cast<char>(0x80);
	// One length byte: "SERIAL0042" gives the header 00 80 00 0A, and 14 bytes in all.
	b[3] = static_cast<char>(serial.size());
	return b + serial;
}

std::string LogPage(int page, const std::string &bytes)
{
	std::string b(4, '\0');
	// Only the low six bits of page are kept. The length is the body size big-endian, so 12 body
	// bytes give 00 0C and a 16-byte page.
	b[0] = static_cast<char>(page & 0x3F);
	b[2] = static_cast<char>((bytes.size() >> 8) & 0xFF);
	b[3] = static_cast<char>(bytes.size() & 0xFF);
	return b + bytes;
}

std::vector<Call> Calls()
{
	std::vector<Call> calls;
	// Asks for 21 fields per journal line, read as indices 0 to 20 below. Lines whose op is "open"
	// belong to Opens and are skipped.
	for (const auto &f : fake_client::JournalLines(kFiles, kJournal, 21)) {
		if (f[0] == "open")
			continue;
		Call c;
		c.op = f[0];
		c.device = f[1];
		// Base 0 accepts the request as 0x-prefixed hex or as decimal; the other numbers are read
		// as decimal.
		c.request = strtoul(f[2].c_str(), nullptr, 0);
		c.interfaceId = atoi(f[3].c_str());
		c.dxferDirection = atoi(f[4].c_str());
		c.cmdLen = static_cast<unsigned>(strtoul(f[5].c_str(), nullptr, 10));
		c.mxSbLen = static_cast<unsigned>(strtoul(f[6].c_str(), nullptr, 10));
		c.dxferLen = static_cast<unsigned>(strtoul(f[7].c_str(), nullptr, 10));
		c.timeout = static_cast<unsigned>(strtoul(f[8].c_str(), nullptr, 10));
		c.flags = static_cast<unsigned>(strtoul(f[9].c_str(), nullptr, 10));
		// cdb, header and dataOut are held as hex text in the journal.
		c.cdb = FromHex(f[10]);
		c.header = FromHex(f[11]);
		c.inLen = static_cast<unsigned>(strtoul(f[12].c_str(), nullptr, 10));
		c.outLen = static_cast<unsigned>(strtoul(f[13].c_str(), nullptr, 10));
		c.dataOut = FromHex(f[14]);
		c.status = atoi(f[15].c_str());
		c.hostStatus = atoi(f[16].c_str());
		c.resid = atoi(f[17].c_str());
		c.sbLenWr = atoi(f[18].c_str());
		c.result = strtol(f[19].c_str(), nullptr, 10);
		c.err = atoi(f[20].c_str());
		calls.push_back(c);
	}
	return calls;
}

std::vector<Call> Calls(const std::string &op)
{
	std::vector<Call> out;
	// Filters a fresh parse, so each call rereads the whole journal; entries are moved out of the
	// temporary vector.
	for (auto &c : Calls())
		if (c.op == op)
			out.push_back(std::move(c));
	return out;
}

std::vector<std::string> Opens()
{
	std::vector<std::string> out;
	// Same parse as Calls, but only the path field of "open" lines is kept, failed opens included.
	for (const auto &f : fake_client::JournalLines(kFiles, kJournal, 21))
		if (f[0] == "open")
			out.push_back(f[1]);
	return out;
}

void ClearJournal()
{
	fake_client::ClearJournal(kFiles, kJournal);
}

void SetFaults(const std::string &rules)
{
	// Rules are checked against the fakedisk_rules op names and its SG_IO-only actions before
	// kFaults is replaced.
	fake_client::SetFaults(kFiles, fakedisk_rules::kSyntax, kFaults, rules);
}

} // namespace fakedisk
