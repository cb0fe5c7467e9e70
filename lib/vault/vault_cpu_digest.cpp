#include <cerrno>
#include <cstring>
#include <cstdint>
#include <sys/auxv.h>

#include "vault_internal.h"

namespace quorvault {

// Lines that describe the processor itself and never change while it runs
// (no clock speeds, no bogomips). The keys depend on this table: never edit it.
const char *const kCpuMarkers[5] = {
	"model name",
	"Features",
	"CPU implementer",
	"CPU architecture",
	"CPU part",
};

} // namespace quorvault

using namespace quorvault;

extern "C" int QuorPKIVaultCpuDigest(unsigned char *out, size_t len)
{
	if (!PieceLengthOk(len))
		return 0;
	HashState h;
	if (h.Init(len) != 0)
		return 0;
	auto markedLines = [&h](const char *line, size_t n) {
		// A line with two markers counts twice.
		for (const char *marker : kCpuMarkers)
			if (strstr(line, marker))
				h.Update(line, n);
	};
	if (!CpuinfoEachLine(markedLines))
		return 0;
	errno = 0;
	unsigned long cap = getauxval(AT_HWCAP);
	if (cap == 0 && errno == ENOENT)
		return 0;
	uint32_t word = static_cast<uint32_t>(cap);
	h.Update(&word, sizeof(word));
	return h.Final(out, len) == 0 ? 1 : 0;
}
