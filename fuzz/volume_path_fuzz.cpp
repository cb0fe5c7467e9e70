// Volume paths: kind, number and root of any path, the volume attribute of its
// root, and the cluster-file-system settings the volume lists consult.
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "quorsdk/volume.h"
#include "volume_internal.h"

namespace {

// Maps a path prefix to the kind code the parser reports for it.
struct Prefix {
	const char *text;
	int type;
};

// Longest first, as the kinds are told apart.
const Prefix kPrefixes[] = {{"/volumeX", 2}, {"/volumeUSB", 4}, {"/volumeSATA", 8}, {"/volumeGluster", 0x40}, {"/volume", 1}};

// The first match wins, so kPrefixes order decides: "/volumeUSB1" matches "/volumeUSB" before
// "/volume" can.
const Prefix *PrefixOf(const std::string &path)
{
	for (const auto &p : kPrefixes)
		if (path.compare(0, strlen(p.text), p.text) == 0)
			return &p;
	return nullptr;
}

const Prefix *PrefixOfType(int type)
{
	for (const auto &p : kPrefixes)
		if (p.type == type)
			return &p;
	return nullptr;
}

size_t DigitRun(const std::string &s, size_t from)
{
	size_t n = 0;
	while (from + n < s.size() && isdigit(static_cast<unsigned char>(s[from + n])))
		++n;
	return n;
}

void CheckParse(const std::string &path)
{
	// The -5 sentinels show whether a rejected path wrote anything.
	VolumePathInfo info = {-5, -5};
	int rc = QUORVolumePathParse(path.c_str(), &info);
	const Prefix *p = PrefixOf(path);
	size_t at = p ? strlen(p->text) : 0;
	size_t digits = DigitRun(path, at);
	// Only kinds 1 and 2 need the digits followed by the end or a '/': "/volume1abc" is rejected,
	// yet "/volumeUSB1abc" parses as kind 4.
	bool checked = p && (p->type == 1 || p->type == 2);
	if (!p || (checked && at + digits < path.size() && path[at + digits] != '/')) {
		FUZZ_CHECK(rc == 0 && info.vol_num == -5 && info.path_type == -5);
		return;
	}
	FUZZ_CHECK(rc == 1 && info.path_type == p->type);
	// At most 9 digits keeps atoi within int range.
	if (digits > 0 && digits <= 9)
		FUZZ_CHECK(info.vol_num == atoi(path.c_str() + at));
	if (checked && digits == 0)
		FUZZ_CHECK(info.vol_num == 0);
	// Plain numbers rebuild the path from its parts.
	if (checked && digits > 0 && digits <= 9 && (path[at] != '0' || digits == 1))
		FUZZ_CHECK(p->text + std::to_string(info.vol_num) + path.substr(at + digits) == path);
}

// A root is its own root, of the same kind; plain roots parse as that kind.
void CheckRoot(const std::string &path, VolumeRoot *root)
{
	// The 0x5a fill makes the termination check meaningful, since a missing NUL cannot hide behind
	// leftover zeros.
	memset(root, 0x5a, sizeof(*root));
	int rc = QUORVolumePathRootGet(path.c_str(), root);
	FUZZ_CHECK(rc == 0 || rc == -1);
	if (rc != 0)
		return;
	FUZZ_CHECK(strnlen(root->root, sizeof(root->root)) < sizeof(root->root));
	const Prefix *p = PrefixOfType(root->path_type);
	FUZZ_CHECK(p != nullptr);
	FUZZ_CHECK(path.compare(0, strlen(p->text), p->text) == 0);
	std::string r = root->root;
	FUZZ_CHECK(r.compare(0, strlen(p->text), p->text) == 0);
	VolumeRoot again;
	FUZZ_CHECK(QUORVolumePathRootGet(r.c_str(), &again) == 0);
	FUZZ_CHECK(r == again.root && again.path_type == root->path_type);
	// Roots containing ".snap_" or '-' are not expected to parse.
	if (r.find(".snap_") == std::string::npos && r.find('-') == std::string::npos) {
		VolumePathInfo info;
		FUZZ_CHECK(QUORVolumePathParse(r.c_str(), &info) == 1 && info.path_type == root->path_type);
	}
}

// "%d" of the attribute text without its last byte: 1 with the number, 0 for
// no number, -1 when the number is too long to know.
int ModelAttr(const std::string &value, int *attr)
{
	// The last byte is dropped, then the text is cut at its first NUL: "12\0" models as 12, "x5"
	// as no number, "-" alone as no number.
	std::string s = value.substr(0, value.size() - 1);
	s = s.substr(0, strnlen(s.c_str(), s.size()));
	size_t i = 0;
	while (i < s.size() && isspace(static_cast<unsigned char>(s[i])))
		++i;
	size_t sign = i < s.size() && (s[i] == '+' || s[i] == '-') ? 1 : 0;
	size_t digits = DigitRun(s, i + sign);
	if (digits == 0)
		return 0;
	if (digits > 9)
		return -1;
	*attr = atoi(s.c_str() + i);
	return 1;
}

void CheckAttribute(const std::string &path, const VolumeRoot &root, bool rootFound, bool setAttr,
		    const std::string &value)
{
	// The attribute is stored only on a local root made here; an existing directory is neither
	// written nor removed.
	bool local = rootFound && (root.path_type == 1 || root.path_type == 2);
	bool made = false, stored = false;
	if (local && setAttr && mkdir(root.root, 0755) == 0) {
		made = true;
		stored = setxattr(root.root, "user.quor.vol.attr", value.data(), value.size(), 0) == 0;
	}
	int32_t attr = -9;
	int rc = QUORVolumeAttributeGet(path.c_str(), &attr);
	if (!rootFound) {
		FUZZ_CHECK(rc == -1 && attr == -9);
	} else if (!stored || value.empty() || value.size() > 1024) {
		FUZZ_CHECK(rc == 0 && attr == 1);
	} else {
		int want = 0;
		int m = ModelAttr(value, &want);
		if (m == 0)
			FUZZ_CHECK(rc == -1);
		else
			FUZZ_CHECK(rc == 0 && (m < 0 || attr == want));
	}
	if (made)
		rmdir(root.root);
}

void CheckGluster(bool joined, bool installed, const std::string &conf, int len, int mask, const std::string &path)
{
	if (installed) {
		fuzz::MakeParents(quorsdk::kGlusterConf);
		fuzz::WriteFile(quorsdk::kGlusterConf, conf);
	} else {
		unlink(quorsdk::kGlusterConf);
	}
	fuzz::WriteFile("/etc/quorinfo.conf", joined ? "join_zms_tvn=yes\n" : "join_zms_tvn=no\n");

	int role = QUORGlusterfsRoleGet();
	FUZZ_CHECK(role <= 15);
	if (!installed)
		FUZZ_CHECK(role == 0);
	int joinedRole = QUORGlusterfsJoinedRoleGet();
	FUZZ_CHECK(joinedRole <= 0 || joinedRole == role);
	if (!joined || !installed)
		FUZZ_CHECK(joinedRole == 0);

	// Buffers are heap arrays of the exact size, so sanitizers catch any access past the stated
	// length.
	std::unique_ptr<char[]> id(new char[64]);
	int rc = QUORGlusterfsIdGet(id.get(), 64);
	if (joinedRole <= 0)
		FUZZ_CHECK(rc == joinedRole);
	if (rc > 0)
		FUZZ_CHECK(strnlen(id.get(), 64) < 64);

	// Exactly len bytes: the value must end inside them.
	std::unique_ptr<char[]> buf(new char[len]);
	rc = QUORGlusterfsConfValueGet("gluster_id", buf.get(), len);
	if (!installed)
		FUZZ_CHECK(rc == 0);
	if (rc > 0)
		FUZZ_CHECK(strnlen(buf.get(), len) < static_cast<size_t>(len));

	int test = QUORGlusterfsRoleTest(mask);
	// With a positive joined role the test is 1 when any mask bit matches; otherwise the joined
	// role's value is passed through.
	FUZZ_CHECK(test == (joinedRole > 0 ? (joinedRole & mask) != 0 : joinedRole));
	int storage = QUORGlusterfsIsStorageNode();
	FUZZ_CHECK(storage == QUORGlusterfsRoleTest(1));
	int brick = QUORVolumeIsUsedByGlusterfs(path.c_str());
	FUZZ_CHECK(brick >= -1 && brick <= 1);
	// Outside a storage node, or on error, the brick check returns the same value.
	if (storage <= 0)
		FUZZ_CHECK(brick == storage);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	uint8_t flags = in.U8();
	// The value buffer is 1 to 96 bytes long.
	int len = 1 + in.U8() % 96;
	std::string rest = in.Rest();
	// The path, then after a NUL the settings text or attribute value.
	size_t nul = rest.find('\0');
	std::string path = rest.substr(0, nul);
	std::string extra = nul == std::string::npos ? "" : rest.substr(nul + 1);

	CheckParse(path);
	VolumeRoot root;
	CheckRoot(path, &root);
	// Taken again here because CheckRoot returns no result; the root filled here feeds the
	// attribute check.
	bool rootFound = QUORVolumePathRootGet(path.c_str(), &root) == 0;
	CheckAttribute(path, root, rootFound, flags & 1, extra);
	// Bit 1 sets the attribute, bit 2 joins, bit 4 installs the settings file; the high nibble is
	// the role mask.
	CheckGluster(flags & 2, flags & 4, extra, len, flags >> 4, path);
	return 0;
}
