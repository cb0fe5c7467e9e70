#include <cstdlib>
#include <cstring>

#include "../../util/raii.h"
#include "qlibc/log.h"
#include "quorhw/ebox_unit.h"

namespace {

// Appends the comma-separated entries of part to buf (text of used bytes),
// whole entries only and each after a ","; false once one no longer fits.
bool AppendEntries(char *buf, size_t len, size_t &used, const char *part)
{
	for (const char *entry = part;;) {
		const char *end = strchr(entry, ',');
		size_t n = end ? static_cast<size_t>(end - entry) : strlen(entry);
		size_t sep = used ? 1 : 0;
		if (used + sep + n + 1 > len)
			return false;
		if (sep)
			buf[used++] = ',';
		memcpy(buf + used, entry, n);
		used += n;
		buf[used] = '\0';
		if (!end)
			return true;
		entry = end + 1;
	}
}

} // namespace

extern "C" int EBoxUnitDiskPathGet(EBoxHandle *unit, char *buf, int len)
{
	if (!unit || !buf || len < QUOR_EBOX_DEVICE_LIST_SIZE)
		return 0;
	const size_t size = static_cast<size_t>(len);
	size_t used = strnlen(buf, size);
	if (used == size)
		return 0;
	bool room = true;
	for (EBoxHandle *chip = unit->next; chip; chip = chip->next) {
		if (!chip->DiskPathGet)
			continue;
		// The chip reader takes nothing smaller than a whole device list.
		qlibc::UniqueMalloc<char> part(static_cast<char *>(calloc(1, QUOR_EBOX_DEVICE_LIST_SIZE)));
		if (!part) {
			QLOG(LOG_ERR, "Failed to alloc Buf");
			return 0;
		}
		if (!chip->DiskPathGet(chip, part.get(), QUOR_EBOX_DEVICE_LIST_SIZE)) {
			QLOG(LOG_ERR, "Failed to get disk path of Host %u", chip->host);
			return 0;
		}
		// Each part is a list of its own: joined with ",", never cut inside a name.
		if (room && part.get()[0] != '\0')
			room = AppendEntries(buf, size, used, part.get());
	}
	return 1;
}
