// Small file helpers for tests that run inside the sandbox.
#ifndef HARNESS_FILES_H
#define HARNESS_FILES_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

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

} // namespace harness

#endif
