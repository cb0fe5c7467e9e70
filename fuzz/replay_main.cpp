// main of a fuzz target built without the fuzzer: runs every input named on the
// command line (files, or directories of files) once, so a corpus stays a
// regression test.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace fs = std::filesystem;

int main(int argc, char **argv)
{
	if (LLVMFuzzerInitialize)
		LLVMFuzzerInitialize(&argc, &argv);
	std::vector<std::string> inputs;
	for (int i = 1; i < argc; ++i) {
		std::error_code ec;
		if (fs::is_directory(argv[i], ec)) {
			for (const auto &e : fs::directory_iterator(argv[i], ec))
				if (e.is_regular_file(ec))
					inputs.push_back(e.path().string());
		} else {
			inputs.push_back(argv[i]);
		}
	}
	std::sort(inputs.begin(), inputs.end());
	auto start = std::chrono::steady_clock::now();
	for (const auto &path : inputs) {
		std::ifstream in(path, std::ios::binary);
		if (!in) {
			fprintf(stderr, "cannot read %s\n", path.c_str());
			return 2;
		}
		std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		fprintf(stderr, "%s\n", path.c_str());
		// Exactly its size on the heap, so a read past the end is caught.
		static const uint8_t none = 0;
		LLVMFuzzerTestOneInput(data.empty() ? &none : data.data(), data.size());
	}
	double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	printf("%zu inputs replayed in %.2f s\n", inputs.size(), secs);
	return inputs.empty() ? 1 : 0;
}
