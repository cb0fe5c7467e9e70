// Key=value reader: a file of any bytes, any key, buffers of every small size;
// the value check, and one key set and read back.
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <strings.h>

#include "file_kv_model.h"
#include "fuzz_support.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"

using kvmodel::DirEntries;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const std::string key = kvmodel::CStr(in.Text(24));
	const int flags = in.U8() & QLIBC_KV_LAST_MATCH;
	const int len = in.U8() % 80;
	const uint8_t mode = in.U8();
	const std::string newValue = kvmodel::CStr(in.Text(24));
	const std::string text = in.Rest();
	const std::string path = fuzz::PrivatePath("settings.conf");
	fuzz::WriteFile(path, text);
	// What a NUL inside a line means is not settled: the model reads only NUL-free files.
	const bool modeled = text.find('\0') == std::string::npos;

	int need = QLIBCFileGetKeyValue(path.c_str(), key.c_str(), nullptr, 0, flags);
	// Exactly len bytes on the heap: a write past them is caught.
	std::unique_ptr<char[]> buf(new char[len ? len : 1]);
	QLIBCErrorSet(0, nullptr, 0);
	int got = QLIBCFileGetKeyValue(path.c_str(), key.c_str(), len ? buf.get() : nullptr, len, flags);
	FUZZ_CHECK(got >= -1);
	if (len > 0 && got > 0)
		FUZZ_CHECK(strnlen(buf.get(), len) < (size_t)len);
	if (need > 0 && got > 0 && len >= need)
		FUZZ_CHECK(got == need && strlen(buf.get()) + 1 == (size_t)need);
	if (modeled) {
		std::string value;
		int want = kvmodel::GetValue(text, key, flags, &value);
		FUZZ_CHECK(need == want);
		if (len > 0 && want > len) {
			FUZZ_CHECK(got == -1 && QLIBCErrorGet() == QLIBC_ERR_BUF_TOO_SMALL);
		} else {
			FUZZ_CHECK(got == want);
			if (want > 0 && len > 0)
				FUZZ_CHECK(value == buf.get());
			if (want == 0)
				FUZZ_CHECK(QLIBCErrorGet() == QLIBC_ERR_KEY_NOT_FOUND);
		}

		// The check reads the first match into 512 bytes and ignores case.
		std::string first;
		int found = kvmodel::GetValue(text, key, false, &first);
		std::string expected = newValue;
		if (mode & 0x10) {
			expected = first;
			for (char &c : expected)
				c = (mode & 0x20) ? toupper(static_cast<unsigned char>(c)) : tolower(static_cast<unsigned char>(c));
		}
		int check = QLIBCFileCheckKeyValue(path.c_str(), key.c_str(), expected.c_str(), 7);
		FUZZ_CHECK(check == (found == 0 ? 7 : found > 512 ? 0 : strcasecmp(first.c_str(), expected.c_str()) == 0));
	}

	// One key set and read back; a refused write leaves the file as it was.
	const char *format = (mode & 1) ? QLIBC_KV_FORMAT_QUOTED : nullptr;
	int set = QLIBCFileSetKeyValue(path.c_str(), key.c_str(), newValue.c_str(), format);
	if (kvmodel::HasBreak(key) || kvmodel::HasBreak(newValue)) {
		FUZZ_CHECK(set == -1 && QLIBCErrorGet() == QLIBC_ERR_BAD_PARAMETERS);
		FUZZ_CHECK(fuzz::ReadFile(path) == text);
	} else {
		FUZZ_CHECK(set == 1);
	}
	FUZZ_CHECK(DirEntries() == 1);
	if (set == 1 && kvmodel::CleanKey(key)) {
		// Quoted, a value comes back exactly; plain, trimmed, and "k=" reads as absent.
		std::string back = format ? newValue : kvmodel::Trim(newValue);
		int want = format || !newValue.empty() ? static_cast<int>(back.size()) + 1 : 0;
		for (int f = 0; f <= QLIBC_KV_LAST_MATCH; ++f) {
			std::unique_ptr<char[]> out(new char[back.size() + 1]);
			int n = QLIBCFileGetKeyValue(path.c_str(), key.c_str(), out.get(), static_cast<int>(back.size() + 1), f);
			FUZZ_CHECK(n == want);
			if (n > 0)
				FUZZ_CHECK(back == out.get());
		}
		if (want > 0 && want <= 512)
			FUZZ_CHECK(QLIBCFileCheckKeyValue(path.c_str(), key.c_str(), back.c_str(), 7) == 1);
	}
	return 0;
}
