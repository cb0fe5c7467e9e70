// Small file helpers for tests that run inside the sandbox.
#ifndef HARNESS_FILES_H
#define HARNESS_FILES_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace harness {

inline void WriteText(const std::string &path, const std::string &text, mode_t mode = 0644)
{
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
	chmod(path.c_str(), mode);
}

inline std::string ReadText(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

// True when line is "YYYY/MM/DD hh:mm:ss", a tab and message: one upgrade-log line.
inline bool IsStampedLine(const std::string &line, const std::string &message)
{
	const std::string shape = "dddd/dd/dd dd:dd:dd\t";
	if (line.size() != shape.size() + message.size())
		return false;
	for (size_t i = 0; i < shape.size(); ++i) {
		bool digit = line[i] >= '0' && line[i] <= '9';
		if (shape[i] == 'd' ? !digit : line[i] != shape[i])
			return false;
	}
	return line.compare(shape.size(), std::string::npos, message) == 0;
}

// The lines of text, without their newlines; a last line without one counts too.
inline std::vector<std::string> SplitLines(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// Bytes from a fixed generator: the same seed gives the same data.
inline std::string PseudoBytes(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	unsigned x = seed * 2654435761u + 1;
	for (auto &c : s) {
		x = x * 1103515245u + 12345u;
		c = static_cast<char>(x >> 16);
	}
	return s;
}

// Letters, blanks and newlines from a fixed generator: compresses, but not to nothing.
inline std::string PseudoText(size_t bytes, unsigned seed)
{
	static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz      \n";
	std::string s(bytes, ' ');
	for (auto &c : s) {
		seed = seed * 1103515245u + 12345u;
		c = alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
	}
	return s;
}

// True when path is a block device (a loop device bound there by the sandbox).
inline bool IsBlockDevice(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}

} // namespace harness

// Skips the test case when the sandbox could not bind a loop device at path.
#define HARNESS_NEED_DEVICE(path)                                                                   \
	do {                                                                                        \
		if (!harness::IsBlockDevice(path))                                                  \
			GTEST_SKIP() << "no loop device for " << (path) << " (/dev/loop-control)"; \
	} while (0)

#endif
