/*
 * Walks a manifest line by line, with lines of up to 511 characters. Each entry line is split into
 * five fields, handed to the verify callback, and its size, offset and sample are added to 32-bit
 * totals that wrap around. A line starting with '#' is the trailer: it ends the walk and must
 * repeat those totals. Without a trailer, the end of the file is accepted only when no trailer is
 * required and at least one entry was read.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cksum_internal.h"
#include "qlibc/cksum.h"
#include "qlibc/error.h"

namespace {

constexpr int kLineLen = 512;

// Running totals, summed as 32-bit integers like the writer does.
struct Totals {
	uint32_t size = 0;
	uint32_t sizeOffset = 0;
	uint32_t sample = 0;
	int entries = 0;
};

bool ParseEntry(const char *line, qlibc::CksumEntryLine *e)
{
	const char *p = line;
	char sizeOffset[QLIBC_CKSUM_NUM_MAX + 1], sample[QLIBC_CKSUM_NUM_MAX + 1];
	// Any text after the fifth field is ignored. The crc and size stay text for the later
	// comparison, and size, offset and sample must also parse as numbers.
	return qlibc::CksumNextField(p, e->crc, QLIBC_CKSUM_NUM_MAX) &&
	       qlibc::CksumNextField(p, e->size, QLIBC_CKSUM_NUM_MAX) &&
	       qlibc::CksumNextField(p, e->path, QLIBC_CKSUM_PATH_MAX) &&
	       qlibc::CksumNextField(p, sizeOffset, QLIBC_CKSUM_NUM_MAX) &&
	       qlibc::CksumNextField(p, sample, QLIBC_CKSUM_NUM_MAX) && qlibc::CksumNumber(e->size, &e->sizeNum) &&
	       qlibc::CksumNumber(sizeOffset, &e->sizeOffset) && qlibc::CksumNumber(sample, &e->sample);
}

// "#", optional blanks, "Divarezoz", then the totals of fields 2, 4 and 5.
bool TrailerMatches(const char *line, const Totals &t)
{
	const char *p = line + 1;
	char field[kLineLen];
	if (!qlibc::CksumNextField(p, field, kLineLen - 1) || strcmp(field, QLIBC_CKSUM_TRAILER_WORD) != 0)
		return false;
	// Each trailer value is compared as a 32-bit pattern, so a written -1 matches a total of
	// 4294967295.
	for (uint32_t want : {t.size, t.sizeOffset, t.sample}) {
		int32_t v;
		if (!qlibc::CksumNextField(p, field, kLineLen - 1) || !qlibc::CksumNumber(field, &v) ||
		    static_cast<uint32_t>(v) != want)
			return false;
	}
	// A trailer that comes before any entry fails even when every total is 0.
	return t.entries > 0;
}

} // namespace

int qlibc::CksumReadManifest(FILE *fp, int trailer_required, const std::function<int(const CksumEntryLine &)> &verify)
{
	Totals totals;
	char line[kLineLen];
	for (;;) {
		if (!fgets(line, sizeof(line), fp)) {
			if (ferror(fp))
				return QLIBC_ERR_READ;
			// Example: two entries and no trailer give 0 when the trailer is optional and a
			// mismatch when it is required.
			return !trailer_required && totals.entries > 0 ? 0 : QLIBC_ERR_CKSUM_MISMATCH;
		}
		// An empty line anywhere before the trailer fails the whole manifest.
		if (line[0] == '\0' || line[0] == '\n')
			return QLIBC_ERR_CKSUM_MISMATCH;
		// The trailer ends the manifest.
		if (line[0] == '#')
			return TrailerMatches(line, totals) ? 0 : QLIBC_ERR_CKSUM_MISMATCH;
		CksumEntryLine e;
		if (!ParseEntry(line, &e))
			return QLIBC_ERR_CKSUM_MISMATCH;
		if (int rc = verify(e))
			return rc;
		// A verified entry's numbers are the file's own.
		totals.size += static_cast<uint32_t>(e.sizeNum);
		totals.sizeOffset += static_cast<uint32_t>(e.sizeOffset);
		totals.sample += static_cast<uint32_t>(e.sample);
		++totals.entries;
		if (ferror(fp))
			return QLIBC_ERR_READ;
		// A last line without a newline ends the walk here, so no trailer can follow it.
		if (feof(fp))
			return trailer_required ? QLIBC_ERR_CKSUM_MISMATCH : 0;
	}
}
