// Helpers shared by the fuzz targets: a private directory for inputs that a
// reader takes by path, whole-file writes and reads, a byte reader for
// operation-driven targets, and a check that keeps the input when a model
// disagrees with the code.
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A failed check aborts, so the fuzzer keeps the input as a crash and the
// corpus replay fails on it.
#define FUZZ_CHECK(cond)                                                                  \
	do {                                                                              \
		if (!(cond)) {                                                            \
			fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
			abort();                                                          \
		}                                                                         \
	} while (0)

namespace fuzz {

// This process's own directory under /tmp (made once, mode 0700).
const std::string &PrivateDir();

// PrivateDir() + "/" + name.
std::string PrivatePath(const std::string &name);

// Replaces path with size bytes of data (mode 0644); aborts when it cannot.
void WriteFile(const std::string &path, const void *data, size_t size);
inline void WriteFile(const std::string &path, const std::string &text)
{
	WriteFile(path, text.data(), text.size());
}

// The whole file, or "" with *exists false when it cannot be read.
std::string ReadFile(const std::string &path, bool *exists = nullptr);

// Makes every directory on the way to path (the file's parents), mode 0755.
void MakeParents(const std::string &path);

// Takes the input apart front to back; past the end every read gives 0 or "".
class Bytes {
public:
	Bytes(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
	bool Empty() const { return p_ == end_; }
	size_t Left() const { return end_ - p_; }
	uint8_t U8() { return p_ < end_ ? *p_++ : 0; }
	uint32_t U32()
	{
		uint32_t v = 0;
		for (int i = 0; i < 4; ++i)
			v = v << 8 | U8();
		return v;
	}
	// A text of up to max bytes, its length taken from one byte first.
	std::string Text(size_t max)
	{
		size_t n = U8() % (max + 1);
		if (n > Left())
			n = Left();
		std::string s(reinterpret_cast<const char *>(p_), n);
		p_ += n;
		return s;
	}
	// Everything not yet taken.
	std::string Rest()
	{
		std::string s(reinterpret_cast<const char *>(p_), Left());
		p_ = end_;
		return s;
	}

private:
	const uint8_t *p_;
	const uint8_t *end_;
};

} // namespace fuzz

#endif
