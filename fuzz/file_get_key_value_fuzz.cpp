// Key=value reader: a file of any bytes, any key, buffers of every small size.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "qlibc/keyvalue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	std::string key = in.Text(24);
	int flags = in.U8() & QLIBC_KV_LAST_MATCH;
	int len = in.U8() % 80;
	std::string path = fuzz::PrivatePath("settings.conf");
	fuzz::WriteFile(path, in.Rest());

	int need = QLIBCFileGetKeyValue(path.c_str(), key.c_str(), nullptr, 0, flags);
	// Exactly len bytes on the heap: a write past them is caught.
	std::unique_ptr<char[]> buf(new char[len ? len : 1]);
	int got = QLIBCFileGetKeyValue(path.c_str(), key.c_str(), len ? buf.get() : nullptr, len, flags);
	FUZZ_CHECK(got >= -1);
	if (len > 0 && got > 0)
		FUZZ_CHECK(strnlen(buf.get(), len) < (size_t)len);
	if (need > 0 && got > 0 && len >= need)
		FUZZ_CHECK(got == need && strlen(buf.get()) + 1 == (size_t)need);
	return 0;
}
