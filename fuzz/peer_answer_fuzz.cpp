// Peer message channel of the cluster hooks: the stream reader, the peer name
// and address tests, the message limit and the peer's answer file.
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "updater_cluster_internal.h"

namespace {

void ReadAll(fuzz::Bytes &in)
{
	bool taken = in.U8() & 1;
	std::string bytes = in.Rest();
	// fmemopen wants a buffer even for nothing.
	std::string buf = bytes.empty() ? std::string(1, '\0') : bytes;
	FILE *fp = fmemopen(buf.data(), bytes.size(), "r");
	if (!fp)
		fp = fopen("/dev/null", "r");
	FUZZ_CHECK(fp);
	char held[] = "held";
	char *text = taken ? held : nullptr;
	int n = UPDTReadAllFromPipe(fp, &text);
	fclose(fp);
	if (taken) {
		// A text already held is neither read over nor replaced.
		FUZZ_CHECK(n == 0 && text == held);
		return;
	}
	FUZZ_CHECK(n == static_cast<int>(bytes.size()) + 1 && text);
	FUZZ_CHECK(memcmp(text, bytes.data(), bytes.size()) == 0 && text[bytes.size()] == '\0');
	free(text);
}

bool NameModel(const std::string &s)
{
	if (s.empty() || s.size() > 63 || s[0] == '-')
		return false;
	for (char c : s)
		if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
			return false;
	return true;
}

// Four dotted decimals 0-255 without leading zeros: an address beyond doubt.
bool PlainQuad(const std::string &s)
{
	int parts = 0;
	size_t at = 0;
	for (;;) {
		size_t end = s.find('.', at);
		std::string p = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
		if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0') ||
		    p.find_first_not_of("0123456789") != std::string::npos || std::stoi(p) > 255)
			return false;
		++parts;
		if (end == std::string::npos)
			break;
		at = end + 1;
	}
	return parts == 4;
}

void Names(fuzz::Bytes &in)
{
	std::string s = in.Rest().substr(0, 80).c_str();
	int name = UPDTHAIsPeerName(s.c_str());
	int address = UPDTHAIsPeerAddress(s.c_str());
	FUZZ_CHECK(name == (NameModel(s) ? 1 : 0));
	FUZZ_CHECK(address == 0 || address == 1);
	// A name is an address; only digits and dots can make any other text one.
	if (name)
		FUZZ_CHECK(address == 1);
	else if (s.find_first_not_of("0123456789.") != std::string::npos || s.find('.') == std::string::npos)
		FUZZ_CHECK(address == 0);
	else if (PlainQuad(s))
		FUZZ_CHECK(address == 1);
	if (address && !name)
		FUZZ_CHECK(s.find_first_not_of("0123456789.") == std::string::npos);
	FUZZ_CHECK(UPDTHAIsPeerName(nullptr) == 0 && UPDTHAIsPeerAddress(nullptr) == 0);
}

void Format(fuzz::Bytes &in)
{
	bool request = in.U8() & 1;
	int pid = static_cast<int>(in.U32());
	std::string payload = in.Rest().c_str();
	std::string want(payload.size() + 64, '\0');
	int len = request ? snprintf(want.data(), want.size(), "API_REQ %8d%s", pid, payload.c_str())
			  : snprintf(want.data(), want.size(), "%s", payload.c_str());
	want.resize(len);
	// Exactly the message size on the heap: a write past it is caught.
	std::unique_ptr<char[]> buf(new char[UPDT_PEER_MESSAGE_SIZE]);
	int n = request ? UPDTFormatMessage(buf.get(), UPDT_PEER_MESSAGE_SIZE, "API_REQ %8d%s", pid, payload.c_str())
			: UPDTFormatMessage(buf.get(), UPDT_PEER_MESSAGE_SIZE, "%s", payload.c_str());
	if (len >= UPDT_PEER_MESSAGE_SIZE) {
		FUZZ_CHECK(n == -1);
		return;
	}
	FUZZ_CHECK(n == len && strnlen(buf.get(), UPDT_PEER_MESSAGE_SIZE) == static_cast<size_t>(len));
	FUZZ_CHECK(memcmp(buf.get(), want.data(), len) == 0);
}

enum Kind { Regular, OpenToGroup, Link, Fifo, Shaped, Oversized, Kinds };

void Answer(fuzz::Bytes &in)
{
	int kind = in.U8() % Kinds;
	std::string text;
	int shapedWant = 0;
	if (kind == Shaped) {
		// A reply of the form the peer writes, with blanks around it.
		int b = in.U8();
		bool success = b & 1;
		std::string pad(b >> 5, (b & 2) ? '\n' : ' ');
		text = pad + "{\"success\":" + (success ? "true" : "false") + "}" + pad;
		shapedWant = success;
	} else {
		text = in.Rest();
	}
	if (kind == Oversized)
		text.resize(64 * 1024 + 1, ' ');

	std::string path = fuzz::PrivatePath("ha.webapi.return");
	std::string aside = fuzz::PrivatePath("aside");
	unlink(path.c_str());
	if (kind == Link) {
		fuzz::WriteFile(aside, text);
		FUZZ_CHECK(symlink(aside.c_str(), path.c_str()) == 0);
	} else if (kind == Fifo) {
		FUZZ_CHECK(mkfifo(path.c_str(), 0600) == 0);
	} else {
		fuzz::WriteFile(path, text);
		chmod(path.c_str(), kind == OpenToGroup ? 0664 : 0600);
		// Root's own group may write it: open to another group.
		FUZZ_CHECK(chown(path.c_str(), 0, kind == OpenToGroup ? 1 : 0) == 0);
	}

	int got = UPDTHATakeAnswer(path.c_str());
	struct stat st;
	// Whatever it held, the answer cannot count a second time.
	FUZZ_CHECK(lstat(path.c_str(), &st) != 0);
	FUZZ_CHECK(got == 0 || got == 1);
	if (kind == Shaped)
		FUZZ_CHECK(got == shapedWant);
	else if (kind != Regular)
		FUZZ_CHECK(got == 0);
	// The parser takes literals in any case and keys with escapes: only an
	// object and a true are certain.
	if (got)
		FUZZ_CHECK(strchr(text.c_str(), '{') && strcasestr(text.c_str(), "true"));
	if (kind == Link)
		FUZZ_CHECK(fuzz::ReadFile(aside) == text);
	FUZZ_CHECK(UPDTHATakeAnswer(path.c_str()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	switch (in.U8() % 4) {
	case 0:
		ReadAll(in);
		break;
	case 1:
		Names(in);
		break;
	case 2:
		Format(in);
		break;
	default:
		Answer(in);
		break;
	}
	return 0;
}
