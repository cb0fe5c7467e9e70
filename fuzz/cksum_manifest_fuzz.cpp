// Checksum manifest reader: lines, fields, totals and trailer against a model; entries on a FIFO and links verified for real.
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cksum_internal.h"
#include "fuzz_support.h"
#include "qlibc/cksum.h"
#include "qlibc/error.h"
#include "raii.h"

namespace {

constexpr size_t kLineLen = 512;

struct Fields {
	std::string crc, size, path;
	int32_t sizeNum = 0, sizeOffset = 0, sample = 0;
};

// Blank-separated fields as the format defines them: a field ends at a blank, a newline or the end.
bool NextField(const std::string &line, size_t &p, std::string *out, size_t max)
{
	while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
		++p;
	const size_t begin = p;
	while (p < line.size() && line[p] != ' ' && line[p] != '\t' && line[p] != '\n')
		++p;
	*out = line.substr(begin, p - begin);
	return !out->empty() && out->size() <= max;
}

// A decimal number of 32 bits (a value past INT32_MAX is its unsigned pattern). Only
// plain digits with an optional minus are judged; other spellings make the model unsure.
bool Number(const std::string &f, int32_t *v, bool *unsure)
{
	size_t i = f[0] == '-' ? 1 : 0;
	if (i == f.size() || f.find_first_not_of("0123456789", i) != std::string::npos) {
		if (f.find_first_not_of("0123456789+-\r\v\f") == std::string::npos)
			*unsure = true;
		return false;
	}
	long long n = 0;
	for (size_t k = i; k < f.size(); ++k) {
		n = n * 10 + (f[k] - '0');
		if (n > (1LL << 33))
			return false;
	}
	if (i)
		n = -n;
	if (n < INT32_MIN || n > static_cast<long long>(UINT32_MAX))
		return false;
	*v = static_cast<int32_t>(static_cast<uint32_t>(n));
	return true;
}

bool ParseEntry(const std::string &line, Fields *e, bool *unsure)
{
	size_t p = 0;
	std::string so, sa;
	if (!NextField(line, p, &e->crc, QLIBC_CKSUM_NUM_MAX) || !NextField(line, p, &e->size, QLIBC_CKSUM_NUM_MAX) ||
	    !NextField(line, p, &e->path, QLIBC_CKSUM_PATH_MAX) || !NextField(line, p, &so, QLIBC_CKSUM_NUM_MAX) ||
	    !NextField(line, p, &sa, QLIBC_CKSUM_NUM_MAX))
		return false;
	return Number(e->size, &e->sizeNum, unsure) && Number(so, &e->sizeOffset, unsure) &&
	       Number(sa, &e->sample, unsure);
}

// The walk the reader must make over text; verify gives each entry's result in turn.
template <typename Verify>
int ModelWalk(const std::string &text, bool trailerRequired, Verify verify, std::vector<Fields> *entries, bool *unsure)
{
	uint32_t size = 0, sizeOffset = 0, sample = 0;
	int count = 0;
	size_t pos = 0;
	while (pos < text.size()) {
		// What a read into a 512-byte buffer takes: up to the newline, at most 511 bytes.
		size_t nl = text.find('\n', pos);
		size_t len = nl == std::string::npos ? text.size() - pos : nl - pos + 1;
		if (len > kLineLen - 1)
			len = kLineLen - 1;
		const bool atEnd = pos + len == text.size() && text[pos + len - 1] != '\n' && len < kLineLen - 1;
		const std::string line = text.substr(pos, len).c_str();
		pos += len;
		if (line.empty() || line[0] == '\n')
			return QLIBC_ERR_CKSUM_MISMATCH;
		if (line[0] == '#') {
			size_t p = 1;
			std::string f;
			if (!NextField(line, p, &f, kLineLen - 1) || f != QLIBC_CKSUM_TRAILER_WORD)
				return QLIBC_ERR_CKSUM_MISMATCH;
			for (uint32_t want : {size, sizeOffset, sample}) {
				int32_t v;
				if (!NextField(line, p, &f, kLineLen - 1) || !Number(f, &v, unsure) ||
				    static_cast<uint32_t>(v) != want)
					return QLIBC_ERR_CKSUM_MISMATCH;
			}
			return count > 0 ? 0 : QLIBC_ERR_CKSUM_MISMATCH;
		}
		Fields e;
		if (!ParseEntry(line, &e, unsure))
			return QLIBC_ERR_CKSUM_MISMATCH;
		entries->push_back(e);
		if (int rc = verify(e))
			return rc;
		size += static_cast<uint32_t>(e.sizeNum);
		sizeOffset += static_cast<uint32_t>(e.sizeOffset);
		sample += static_cast<uint32_t>(e.sample);
		++count;
		if (atEnd)
			return trailerRequired ? QLIBC_ERR_CKSUM_MISMATCH : 0;
	}
	return !trailerRequired && count > 0 ? 0 : QLIBC_ERR_CKSUM_MISMATCH;
}

Fields Copy(const qlibc::CksumEntryLine &e)
{
	Fields f;
	f.crc = e.crc;
	f.size = e.size;
	f.path = e.path;
	f.sizeNum = e.sizeNum;
	f.sizeOffset = e.sizeOffset;
	f.sample = e.sample;
	return f;
}

bool Same(const Fields &a, const Fields &b)
{
	return a.crc == b.crc && a.size == b.size && a.path == b.path && a.sizeNum == b.sizeNum &&
	       a.sizeOffset == b.sizeOffset && a.sample == b.sample;
}

// A checked directory with no file the cksum tool would have to read: a FIFO "p",
// a link "l" to it and a link "out" that leaves the directory.
const std::string &SpecialDir()
{
	static const std::string dir = [] {
		std::string d = fuzz::PrivatePath("d");
		FUZZ_CHECK(mkdir(d.c_str(), 0700) == 0 || errno == EEXIST);
		unlink((d + "/p").c_str());
		unlink((d + "/l").c_str());
		unlink((d + "/out").c_str());
		FUZZ_CHECK(mkfifo((d + "/p").c_str(), 0600) == 0);
		FUZZ_CHECK(symlink("p", (d + "/l").c_str()) == 0);
		FUZZ_CHECK(symlink("/", (d + "/out").c_str()) == 0);
		return d;
	}();
	return dir;
}

// The result a check of e must give when it names the FIFO or the link to it.
int Expected(const Fields &e, bool *known)
{
	*known = true;
	if (e.path == "p")
		return e.sample == 1824 && e.sizeNum == 0 && e.crc == "0" && e.size == "0" ? 0 : QLIBC_ERR_CKSUM_MISMATCH;
	if (e.path == "l") {
		// The link's size is 1 ("p"); its sample is the offset itself.
		if (e.sizeOffset < 1)
			return QLIBC_ERR_CKSUM_BAD_OFFSET;
		return e.sample == e.sizeOffset - 1 && e.sizeNum == 1 && e.crc == "0" && e.size == "1"
			? 0
			: QLIBC_ERR_CKSUM_MISMATCH;
	}
	if (e.path == "out")
		return QLIBC_ERR_CKSUM_MISMATCH;
	*known = false;
	return 0;
}

const int kCodes[] = {QLIBC_ERR_STAT, QLIBC_ERR_CKSUM_MISMATCH, QLIBC_ERR_SYSCALL, QLIBC_ERR_CKSUM_BAD_OFFSET};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const uint8_t flags = in.U8();
	const uint8_t failAt = in.U8();
	const bool trailerRequired = flags & 1;
	const bool real = flags & 2;
	const int failCode = kCodes[(flags >> 2) & 3];
	const std::string text = in.Rest();

	const std::string dir = real ? SpecialDir() : fuzz::PrivateDir();
	const std::string path = dir + "/" QLIBC_CKSUM_MANIFEST;
	fuzz::WriteFile(path, text);
	qlibc::UniqueFile fp(fopen(path.c_str(), "r"));
	FUZZ_CHECK(fp);

	std::vector<Fields> seen;
	std::vector<int> results;
	const int got = qlibc::CksumReadManifest(fp.get(), trailerRequired, [&](const qlibc::CksumEntryLine &e) {
		// Every field within its limit and terminated.
		FUZZ_CHECK(strnlen(e.crc, sizeof(e.crc)) < sizeof(e.crc) && e.crc[0]);
		FUZZ_CHECK(strnlen(e.size, sizeof(e.size)) < sizeof(e.size) && e.size[0]);
		FUZZ_CHECK(strnlen(e.path, sizeof(e.path)) < sizeof(e.path) && e.path[0]);
		seen.push_back(Copy(e));
		int rc;
		if (!real) {
			rc = seen.size() - 1 == failAt ? failCode : 0;
		} else {
			// Anything the tool would have to read gets a stand-in result.
			struct stat st;
			const std::string file = dir + "/" + e.path;
			if (lstat(file.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISLNK(st.st_mode) &&
			    !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
				rc = QLIBC_ERR_SYSCALL;
			} else {
				rc = qlibc::CksumCheckEntry(dir.c_str(), e);
				bool known;
				const int want = Expected(seen.back(), &known);
				if (known)
					FUZZ_CHECK(rc == want);
			}
		}
		results.push_back(rc);
		return rc;
	});

	bool unsure = false;
	std::vector<Fields> want;
	size_t next = 0;
	const int model = ModelWalk(text, trailerRequired, [&](const Fields &) {
		return next < results.size() ? results[next++] : 0;
	}, &want, &unsure);
	if (!unsure) {
		FUZZ_CHECK(got == model);
		FUZZ_CHECK(seen.size() == want.size());
		for (size_t i = 0; i < seen.size(); ++i)
			FUZZ_CHECK(Same(seen[i], want[i]));
	}
	// The file stays as it was: the reader only reads.
	FUZZ_CHECK(fuzz::ReadFile(path) == text);
	return 0;
}
