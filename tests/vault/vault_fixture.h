// A device for the key-vault tests: serial, internal MACs, a fixed /proc/cpuinfo,
// and the keys the vault must use there, worked out here with libsodium alone.
#ifndef TESTS_VAULT_FIXTURE_H
#define TESTS_VAULT_FIXTURE_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <sodium.h>
#include <string>
#include <sys/auxv.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "sandbox.h"

namespace vaultfix {

constexpr const char *kVaultPath = "/.system_info/Sone.9";
constexpr const char *kSerial = "ZQ12AB345678";
// The second line is upper case: it must read as the same bytes as lower case.
constexpr const char *kMacLines = "001132a1b2c3\n001132A1B2C4\n";
const unsigned char kMacBytes[12] = {0x00, 0x11, 0x32, 0xa1, 0xb2, 0xc3, 0x00, 0x11, 0x32, 0xa1, 0xb2, 0xc4};

// Written where the sandbox binds it over /proc/cpuinfo; rewriting this file in
// place changes what /proc/cpuinfo shows.
constexpr const char *kCpuinfoPath = "/fixtures/cpuinfo";

// Two ARM cores, with clock and bogomips lines that must not count, and one
// line that holds two markers.
inline std::string CpuinfoText()
{
	std::string text;
	for (int i = 0; i < 2; ++i) {
		text += "processor\t: " + std::to_string(i) + "\n";
		text += "model name\t: ARMv7 Processor rev 1 (v7l)\n";
		text += "BogoMIPS\t: 1594.16\n";
		text += "Features\t: half thumb fastmult vfp edsp neon vfpv3 tls vfpv4 idiva idivt vfpd32 lpae\n";
		text += "CPU implementer\t: 0x41\n";
		text += "CPU architecture: 7\n";
		text += "CPU variant\t: 0x0\n";
		text += "CPU part\t: 0xc0f\n";
		text += "CPU revision\t: 1\n\n";
	}
	text += "Hardware\t: Quor CPU part model name board\n";
	text += "cpu MHz\t\t: 1600.000\n";
	text += "Serial\t\t: 0000000000000000\n";
	return text;
}

// The marker texts of the processor piece, as the appliance fixes them.
inline const std::vector<std::string> &CpuMarkers()
{
	static const std::vector<std::string> markers = {"model name", "Features", "CPU implementer",
							 "CPU architecture", "CPU part"};
	return markers;
}

using Bytes = std::string;

inline Bytes Blake2b(size_t outlen, const Bytes &in)
{
	Bytes out(outlen, '\0');
	crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), outlen,
			   reinterpret_cast<const unsigned char *>(in.data()), in.size(), nullptr, 0);
	return out;
}

// The processor piece's input: every line (newline kept) once per marker it holds,
// then the low 32 bits of AT_HWCAP in this machine's byte order.
inline Bytes CpuInput(const std::string &cpuinfo)
{
	Bytes in;
	size_t pos = 0;
	while (pos < cpuinfo.size()) {
		size_t end = cpuinfo.find('\n', pos);
		end = end == std::string::npos ? cpuinfo.size() : end + 1;
		std::string line = cpuinfo.substr(pos, end - pos);
		for (const auto &m : CpuMarkers())
			if (line.find(m) != std::string::npos)
				in += line;
		pos = end;
	}
	uint32_t word = static_cast<uint32_t>(getauxval(AT_HWCAP));
	in.append(reinterpret_cast<const char *>(&word), sizeof(word));
	return in;
}

struct Keys {
	Bytes serialPiece, nonce, macPiece, cpuPiece, legacyCpuPiece, current, legacy;
};

inline Keys KeysFor(const std::string &serial, const Bytes &macs, const std::string &cpuinfo)
{
	Keys k;
	k.serialPiece = Blake2b(16, serial);
	k.nonce = Blake2b(24, serial);
	k.macPiece = Blake2b(16, macs);
	k.cpuPiece = Blake2b(16, CpuInput(cpuinfo));
	k.legacyCpuPiece = Blake2b(16, cpuinfo);
	k.current = Blake2b(32, k.serialPiece + k.macPiece + k.cpuPiece);
	k.legacy = Blake2b(32, k.serialPiece + k.macPiece + k.legacyCpuPiece);
	return k;
}

inline Keys FixtureKeys()
{
	return KeysFor(kSerial, Bytes(reinterpret_cast<const char *>(kMacBytes), sizeof(kMacBytes)), CpuinfoText());
}

// The 496 bytes the vault keeps.
inline Bytes SecretBytes()
{
	return harness::PseudoBytes(496, 23722);
}

// crypto_secretbox_easy's combined form: authenticator, then ciphertext.
inline Bytes Seal(const Bytes &secret, const Bytes &nonce, const Bytes &key)
{
	Bytes out(secret.size() + crypto_secretbox_MACBYTES, '\0');
	crypto_secretbox_easy(reinterpret_cast<unsigned char *>(out.data()),
			      reinterpret_cast<const unsigned char *>(secret.data()), secret.size(),
			      reinterpret_cast<const unsigned char *>(nonce.data()),
			      reinterpret_cast<const unsigned char *>(key.data()));
	return out;
}

inline Bytes LegacyVault()
{
	Keys k = FixtureKeys();
	return Seal(SecretBytes(), k.nonce, k.legacy);
}

inline Bytes CurrentVault()
{
	Keys k = FixtureKeys();
	return Seal(SecretBytes(), k.nonce, k.current);
}

// Host side: the device's identity in a fresh sandbox, with /.system_info empty.
inline void Install(harness::Sandbox &box)
{
	box.SetKernel("quor_serial", std::string(kSerial) + "\n");
	box.SetKernel("quor_internal_netif_num", "2\n");
	box.SetKernel("quor_mac_addresses", kMacLines);
	box.WriteFile("/etc.defaults/VERSION", "majorversion=\"6\"\nbuildnumber=\"23000\"\n");
	box.WriteFile(kCpuinfoPath, CpuinfoText());
	box.BindReadOnly(box.HostPath(kCpuinfoPath), "/proc/cpuinfo");
	box.MakeDir("/.system_info");
}

// Inside the sandbox: a vault file of content owned by root, mode 0400.
inline void WriteVault(const Bytes &content)
{
	harness::WriteText(kVaultPath, content, 0400);
}

// Removes a file even where the sandbox bound it (the files under /proc/sys/kernel).
inline void RemoveFile(const char *path)
{
	umount2(path, MNT_DETACH);
	unlink(path);
}

// Names in dir but "." and "..".
inline std::vector<std::string> Listing(const char *dir)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(dir)) {
		while (struct dirent *e = readdir(d))
			if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
				names.push_back(e->d_name);
		closedir(d);
	}
	return names;
}

} // namespace vaultfix

#endif
