/*
 * Looks up a node's CRM state bits in /tmp/ha/ha_node_status, a file of "name:states" lines,
 * opened only through HATmpDirOpen and QLIBCTrustFileOpenAt. The text after a line's first colon
 * is searched for each state word, and every word found sets its bit. Lines without a colon are
 * skipped, and a later line for a name replaces an earlier one. An unknown or NULL name, an
 * unreadable file or lack of memory yields 0.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ha_internal.h"
#include "qlibc/trust.h"
#include "quorha/ha_status.h"
#include "raii.h"

namespace {

constexpr struct {
	HANodeCrmBits bit;
	const char *word;
} kWords[] = {
	{HA_NODE_CRM_UNCLEAN, "UNCLEAN"}, {HA_NODE_CRM_ONLINE, "ONLINE"},   {HA_NODE_CRM_OFFLINE, "OFFLINE"},
	{HA_NODE_CRM_STANDBY, "STANDBY"}, {HA_NODE_CRM_ONFAIL, "ONFAIL"}, {HA_NODE_CRM_PENDING, "PENDING"},
};

// The search is case-sensitive, so "ONLINE STANDBY" gives ONLINE|STANDBY while "Online" sets
// nothing.
HANodeCrmBits StateBits(const std::string &state)
{
	HANodeCrmBits bits = 0;
	for (const auto &w : kWords)
		if (state.find(w.word) != std::string::npos)
			bits |= w.bit;
	return bits;
}

// The node status file, only from a trusted /tmp/ha and only when it is a
// trusted file; NULL with errno set otherwise.
FILE *OpenNodeStatus()
{
	qlibc::UniqueFd dir(HATmpDirOpen("/tmp/ha"));
	if (!dir)
		return nullptr;
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(dir.get(), "ha_node_status", O_RDONLY, 0));
	if (!fd) {
		// An untrusted file counts as absent.
		if (errno == EPERM)
			errno = ENOENT;
		return nullptr;
	}
	FILE *fp = fdopen(fd.get(), "r");
	if (fp)
		fd.release();
	return fp;
}

// Name to state bits; the last line of a name counts.
void ReadNodeStatus(std::map<std::string, HANodeCrmBits> &nodes)
{
	qlibc::UniqueFile fp(OpenNodeStatus());
	if (!fp) {
		HA_LOG(ERROR, "node", "Failed to open /tmp/ha/ha_node_status: %m");
		return;
	}
	// Frees getline's buffer on every exit, including an exception thrown by the map.
	struct Line {
		char *data = nullptr;
		size_t cap = 0;
		~Line() { free(data); }
	} line;
	ssize_t n;
	while ((n = getline(&line.data, &line.cap, fp.get())) >= 0) {
		std::string text(line.data, static_cast<size_t>(n));
		if (!text.empty() && text.back() == '\n')
			text.pop_back();
		size_t colon = text.find(':');
		if (colon == std::string::npos)
			continue;
		nodes[text.substr(0, colon)] = StateBits(text.substr(colon + 1));
	}
}

} // namespace

extern "C" HANodeCrmBits HANodeCrmStatusGet(const char *name)
{
	try {
		std::map<std::string, HANodeCrmBits> nodes;
		ReadNodeStatus(nodes);
		if (!name) {
			HA_LOG(ERROR, "node", "%s", strerror(EINVAL));
			return 0;
		}
		auto it = nodes.find(name);
		return it == nodes.end() ? 0 : it->second;
	} catch (const std::bad_alloc &) {
		HA_LOG(ERROR, "node", "%s", strerror(ENOMEM));
		return 0;
	}
}
