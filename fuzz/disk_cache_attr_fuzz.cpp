// Per-disk attribute cache files under /run/quorstorage/disks/: the number,
// text and kind readers on any file bytes, any buffer size and any disk path.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "fuzz_support.h"
#include "quorhw/disk_attr.h"

namespace {

const char *const kAttrs[] = {SZK_DISK_ATTR_MODEL,  SZK_DISK_ATTR_SERIAL,      SZK_DISK_ATTR_IS_BUNDLE_SSD,
			      SZK_DISK_ATTR_TYPE,   SZK_DISK_ATTR_VENDOR,      SZK_DISK_ATTR_MASK_SERIAL,
			      SZK_DISK_ATTR_TEMPERATURE};

// The number at the start of text (after white space) when it lies in [lo, hi].
bool ModelNumber(const std::string &text, long long lo, long long hi, long long *out)
{
	size_t i = 0;
	while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
		++i;
	bool neg = false;
	if (i < text.size() && (text[i] == '+' || text[i] == '-'))
		neg = text[i++] == '-';
	const size_t digits = i;
	__int128 n = 0;
	for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
		if (n < (static_cast<__int128>(1) << 70))
			n = n * 10 + (text[i] - '0');
	if (i == digits)
		return false;
	n = neg ? -n : n;
	if (n < lo || n > hi)
		return false;
	*out = static_cast<long long>(n);
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const uint8_t how = in.U8();
	std::string name;
	for (char c : in.Text(15))
		name += "abcdefghijklmnopqrstuvwxyz0123456789"[static_cast<uint8_t>(c) % 36];
	if (name.empty())
		name = "sda";
	const size_t attr = in.U8() % 7;
	const int kind = static_cast<int>(in.U8() % 6) - 1; // -1 and 4 are no kind
	const int len = 1 + in.U8() % 300;
	const std::string other = in.Text(40);
	const std::string content = in.Rest();
	const bool present = !(how & 1);
	const std::string disk = "/dev/" + name;
	const std::string file = std::string(SZD_DISK_ATTR_CACHE) + name + "/" + kAttrs[attr];
	if (present) {
		fuzz::MakeParents(file);
		fuzz::WriteFile(file, content);
	}
	// What a reader sees: the bytes before the first NUL of the first 255.
	const std::string head = content.substr(0, 255);
	const std::string text = head.substr(0, head.find('\0'));

	int iv = 0x5a5a;
	long long want = 0;
	int r = QUORDiskCacheFileIntGet(disk.c_str(), kAttrs[attr], &iv);
	bool ok = present && ModelNumber(text, INT_MIN, INT_MAX, &want);
	FUZZ_CHECK(r == (ok ? 0 : -1));
	FUZZ_CHECK(iv == (ok ? want : 0x5a5a));

	int64_t lv = 0x5a5a;
	r = QUORDiskCacheFileInt64Get(disk.c_str(), kAttrs[attr], &lv);
	ok = present && ModelNumber(text, LLONG_MIN, LLONG_MAX, &want);
	FUZZ_CHECK(r == (ok ? 0 : -1));
	FUZZ_CHECK(lv == (ok ? want : 0x5a5a));

	// Exactly len bytes on the heap: a write past them is caught.
	std::unique_ptr<char[]> buf(new char[len]);
	memset(buf.get(), 'Z', len);
	r = QUORDiskCacheFileStrGet(disk.c_str(), kAttrs[attr], buf.get(), len);
	FUZZ_CHECK(r == (present ? 0 : -1));
	if (r == 0) {
		const size_t keep = std::min(head.size(), static_cast<size_t>(len) - 1);
		FUZZ_CHECK(memcmp(buf.get(), head.data(), keep) == 0 && buf[keep] == '\0');
	}

	// The kind reader: only the four kinds, zeroed buffer, at most len - 1 bytes.
	memset(buf.get(), 'Z', len);
	r = QUORDiskGetAttrStrFromCache(disk.c_str(), kind, buf.get(), len);
	if (kind < 0 || kind > 3) {
		FUZZ_CHECK(r == -1);
	} else if (!present || attr != static_cast<size_t>(kind)) {
		FUZZ_CHECK(r == 1);
	} else {
		FUZZ_CHECK(r == 0);
		const size_t keep = std::min(content.size(), static_cast<size_t>(len) - 1);
		FUZZ_CHECK(memcmp(buf.get(), content.data(), keep) == 0);
		for (size_t i = keep; i < static_cast<size_t>(len); ++i)
			FUZZ_CHECK(buf[i] == '\0');
	}
	if (kind >= 0)
		FUZZ_CHECK(r == -1 || strnlen(buf.get(), len) < static_cast<size_t>(len));

	// Any other disk path: never a crash, and only a "/dev/" name is looked up.
	const std::string odd = (how & 2) ? "/dev/" + other : other;
	r = QUORDiskCacheFileStrGet(odd.c_str(), kAttrs[attr], buf.get(), len);
	FUZZ_CHECK(r == 0 || r == -1);
	if (odd.compare(0, 5, "/dev/") != 0)
		FUZZ_CHECK(r == -1);
	r = QUORDiskGetAttrStrFromCache(odd.c_str(), kind < 0 ? 0 : kind, buf.get(), len);
	FUZZ_CHECK(r >= -1 && r <= 1 && strnlen(buf.get(), len) < static_cast<size_t>(len));
	if (odd.compare(0, 5, "/dev/") != 0)
		FUZZ_CHECK(r == -1);

	if (present) {
		unlink(file.c_str());
		rmdir((std::string(SZD_DISK_ATTR_CACHE) + name).c_str());
	}
	return 0;
}
