#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "raii.h"
#include "vault_internal.h"

using namespace quorvault;

namespace {

struct SodiumFree {
	void operator()(unsigned char *p) const { sodium_free(p); }
};

struct LineFree {
	char *line = nullptr;
	size_t cap = 0;
	~LineFree() { free(line); }
};

// Number of internal interfaces, 1..65535; 0 when the kernel gives none usable.
unsigned InterfaceCount()
{
	qlibc::UniqueFile fp(fopen("/proc/sys/kernel/quor_internal_netif_num", "re"));
	if (!fp)
		return 0;
	unsigned n = 0;
	if (fscanf(fp.get(), "%u", &n) != 1)
		n = 0;
	return n >= 1 && n <= 65535 ? n : 0;
}

// One line of quor_mac_addresses: exactly twelve hex digits and the newline.
bool ParseMac(const char *line, ssize_t len, unsigned char *mac)
{
	if (len != 13 || line[12] != '\n')
		return false;
	for (int i = 0; i < 12; ++i)
		if (!isxdigit(static_cast<unsigned char>(line[i])))
			return false;
	unsigned v[6];
	if (sscanf(line, "%02x%02x%02x%02x%02x%02x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
		return false;
	for (int i = 0; i < 6; ++i)
		mac[i] = static_cast<unsigned char>(v[i]);
	sodium_memzero(v, sizeof(v));
	return true;
}

} // namespace

extern "C" int QuorPKIVaultMacDigest(unsigned char *out, size_t len)
{
	if (!PieceLengthOk(len))
		return 0;
	unsigned n = InterfaceCount();
	if (n == 0)
		return 0;
	size_t bytes = 6 * static_cast<size_t>(n);
	// sodium_free wipes the guarded pages as it releases them.
	std::unique_ptr<unsigned char, SodiumFree> macs(static_cast<unsigned char *>(sodium_malloc(bytes)));
	if (!macs)
		return 0;
	// The stream's buffer holds the addresses' text: keep it where it is wiped,
	// and outliving the stream.
	Secret<BUFSIZ> text;
	qlibc::UniqueFile fp(fopen("/proc/sys/kernel/quor_mac_addresses", "re"));
	if (!fp)
		return 0;
	if (setvbuf(fp.get(), reinterpret_cast<char *>(text.b), _IOFBF, sizeof(text.b)) != 0)
		return 0;
	LineFree line;
	for (unsigned i = 0; i < n; ++i) {
		ssize_t got = getdelim(&line.line, &line.cap, '\n', fp.get());
		bool ok = got >= 0 && ParseMac(line.line, got, macs.get() + 6 * i);
		if (line.line)
			sodium_memzero(line.line, line.cap);
		if (!ok)
			return 0;
	}
	return crypto_generichash(out, len, macs.get(), bytes, nullptr, 0) == 0 ? 1 : 0;
}
