// Text of words from a fixed vocabulary for archive benchmarks: it compresses a
// few times over, not to nothing, so the decompressor has real work to do.
#ifndef BENCH_BENCH_TEXT_H
#define BENCH_BENCH_TEXT_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Writes exactly bytes bytes of word text to fp; false on a short write.
inline bool WriteWordText(FILE *fp, unsigned long long bytes)
{
	unsigned seed = 12345;
	auto next = [&seed]() {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	std::vector<std::string> words(4096);
	for (auto &w : words) {
		size_t len = 3 + next() % 8;
		for (size_t i = 0; i < len; ++i)
			w += static_cast<char>('a' + next() % 26);
	}
	unsigned long long written = 0;
	for (int n = 1; written < bytes;) {
		const std::string &w = words[next() % words.size()];
		size_t len = static_cast<size_t>(std::min<unsigned long long>(w.size(), bytes - written));
		if (fwrite(w.data(), 1, len, fp) != len)
			return false;
		written += len;
		if (written < bytes) {
			if (fwrite(++n % 12 ? " " : "\n", 1, 1, fp) != 1)
				return false;
			++written;
		}
	}
	return true;
}

#endif
