// Key vault file: any bytes (raw, or sealed and then damaged), a directory, a
// FIFO or a link at the vault path, opened by the loads, the test and a flush.
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../tests/vault/vault_fixture.h"
#include "fuzz_support.h"
#include "quorvault/vault.h"
#include "vault_internal.h"

namespace {

using vaultfix::Bytes;

constexpr size_t kFile = QUOR_PKI_VAULT_FILE_SIZE;
constexpr size_t kSecret = QUOR_PKI_VAULT_SECRET_SIZE;
constexpr unsigned char kCanary = 0xa5;

vaultfix::Keys gKeys;

const unsigned char *U(const Bytes &b)
{
	return reinterpret_cast<const unsigned char *>(b.data());
}

void Put(const std::string &path, const std::string &text)
{
	fuzz::MakeParents(path);
	fuzz::WriteFile(path, text);
}

// The test fixture's device: serial, two internal MACs and a fixed processor,
// so that the keys do not follow this machine's clock lines.
void InstallDevice()
{
	Put("/proc/sys/kernel/quor_serial", std::string(vaultfix::kSerial) + "\n");
	Put("/proc/sys/kernel/quor_internal_netif_num", "2\n");
	Put("/proc/sys/kernel/quor_mac_addresses", vaultfix::kMacLines);
	std::string cpuinfo = fuzz::PrivatePath("cpuinfo");
	fuzz::WriteFile(cpuinfo, vaultfix::CpuinfoText());
	if (mount(cpuinfo.c_str(), "/proc/cpuinfo", nullptr, MS_BIND, nullptr) != 0) {
		perror("bind /proc/cpuinfo");
		abort();
	}
	mkdir("/.system_info", 0755);
	gKeys = vaultfix::FixtureKeys();
	// The library derives the same key, legacy key and nonce as the fixture.
	unsigned char key[32], legacy[32], nonce[24];
	FUZZ_CHECK(QuorPKIVaultKeyGet(key) == 1 && Bytes(reinterpret_cast<char *>(key), 32) == gKeys.current);
	FUZZ_CHECK(quorvault::VaultLegacyKeyGet(legacy) == 1 &&
		   Bytes(reinterpret_cast<char *>(legacy), 32) == gKeys.legacy);
	FUZZ_CHECK(QuorPKIVaultNonceGet(nonce, 24) == 1 && Bytes(reinterpret_cast<char *>(nonce), 24) == gKeys.nonce);
}

void Clear()
{
	if (unlink(QUOR_PKI_VAULT_PATH) != 0)
		rmdir(QUOR_PKI_VAULT_PATH);
}

struct State {
	bool exists = false;
	mode_t mode = 0;
	std::string bytes;
};

State Look()
{
	State s;
	struct stat st;
	if (lstat(QUOR_PKI_VAULT_PATH, &st) != 0)
		return s;
	s.exists = true;
	s.mode = st.st_mode;
	if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
		s.bytes = fuzz::ReadFile(QUOR_PKI_VAULT_PATH);
	return s;
}

bool SameState(const State &a, const State &b)
{
	return a.exists == b.exists && a.mode == b.mode && a.bytes == b.bytes;
}

// What an open under key gives: the secret, or false.
bool Opens(const std::string &file, bool regular, const Bytes &key, Bytes *secret)
{
	if (!regular || file.size() != kFile)
		return false;
	Bytes out(kSecret, '\0');
	if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(out.data()), U(file), kFile, U(gKeys.nonce),
				       U(key)) != 0)
		return false;
	*secret = out;
	return true;
}

bool AllCanary(const unsigned char *p, size_t n)
{
	for (size_t i = 0; i < n; ++i)
		if (p[i] != kCanary)
			return false;
	return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	FUZZ_CHECK(sodium_init() != -1);
	InstallDevice();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	uint8_t shape = in.U8() % 7;
	uint8_t op = in.U8() % 6;
	uint8_t sizeByte = in.U8();
	int flips = in.U8() % 5;
	uint32_t flipAt[4] = {};
	uint8_t flipXor[4] = {};
	for (int i = 0; i < flips; ++i) {
		flipAt[i] = in.U32();
		flipXor[i] = in.U8();
	}
	std::string rest = in.Rest();

	// 0 the bytes as they are; 1 and 2 a secret sealed under the current or the
	// legacy key, resized and damaged; 3 a directory; 4 a FIFO; 5 nothing; 6 a
	// link to a sealed file.
	std::string file = rest;
	if (shape == 1 || shape == 2 || shape == 6) {
		Bytes secret = rest.substr(0, kSecret);
		secret.resize(kSecret, '\0');
		file = vaultfix::Seal(secret, gKeys.nonce, shape == 2 ? gKeys.legacy : gKeys.current);
		if (sizeByte)
			file.resize(kFile - 128 + sizeByte, '\0');
		for (int i = 0; i < flips && !file.empty(); ++i)
			file[flipAt[i] % file.size()] ^= static_cast<char>(flipXor[i]);
	}
	Clear();
	bool regular = true;
	if (shape == 3) {
		FUZZ_CHECK(mkdir(QUOR_PKI_VAULT_PATH, 0700) == 0);
		regular = false;
	} else if (shape == 4) {
		FUZZ_CHECK(mkfifo(QUOR_PKI_VAULT_PATH, 0600) == 0);
		regular = false;
	} else if (shape == 5) {
		regular = false;
	} else if (shape == 6) {
		std::string target = fuzz::PrivatePath("sealed");
		fuzz::WriteFile(target, file);
		FUZZ_CHECK(symlink(target.c_str(), QUOR_PKI_VAULT_PATH) == 0);
	} else {
		harness::WriteText(QUOR_PKI_VAULT_PATH, file, 0400);
	}
	State before = Look();
	FUZZ_CHECK(QuorPKIVaultExists() == (shape != 5));

	unsigned char *buf = static_cast<unsigned char *>(malloc(kFile));
	memset(buf, kCanary, kFile);
	Bytes secret;
	int rc;
	switch (op) {
	case 0:
		rc = QuorPKIVaultLoad(buf, kSecret);
		FUZZ_CHECK(rc == Opens(file, regular, gKeys.current, &secret));
		break;
	case 1:
	case 5:
		rc = QuorPKIVaultLoadLegacy(buf, kSecret);
		FUZZ_CHECK(rc == Opens(file, regular, gKeys.legacy, &secret));
		break;
	case 2:
		rc = QuorPKIVaultIsCurrent();
		FUZZ_CHECK(rc == Opens(file, regular, gKeys.current, &secret));
		break;
	case 3: {
		size_t wrong[] = {0, kSecret - 1, kSecret + 1, kFile};
		rc = QuorPKIVaultLoad(buf, wrong[sizeByte % 4]) | QuorPKIVaultLoadLegacy(buf, wrong[sizeByte % 4]);
		FUZZ_CHECK(rc == 0);
		break;
	}
	default: {
		memcpy(buf, rest.data(), std::min(rest.size(), kFile));
		size_t wrong[] = {0, kSecret - 1, kSecret + 1, kFile};
		rc = QuorPKIVaultFlush(buf, wrong[sizeByte % 4]);
		FUZZ_CHECK(rc == 0);
		memset(buf, kCanary, kFile);
		break;
	}
	}
	// Reads and refused writes leave the file as it was.
	FUZZ_CHECK(SameState(before, Look()));
	if (rc == 1 && op != 2) {
		FUZZ_CHECK(memcmp(buf, secret.data(), kSecret) == 0);
		FUZZ_CHECK(AllCanary(buf + kSecret, kFile - kSecret));
	} else {
		// A refused open hands out nothing, not even part of a decryption.
		FUZZ_CHECK(AllCanary(buf, kFile));
	}

	// The conversion: a legacy secret written back under the current key reads
	// back the same.
	if (op == 5 && rc == 1) {
		FUZZ_CHECK(QuorPKIVaultFlush(buf, kSecret) == 1);
		State after = Look();
		FUZZ_CHECK(S_ISREG(after.mode) && (after.mode & 07777) == 0400);
		FUZZ_CHECK(after.bytes == vaultfix::Seal(secret, gKeys.nonce, gKeys.current));
		FUZZ_CHECK(QuorPKIVaultIsCurrent() == 1);
		memset(buf, kCanary, kFile);
		FUZZ_CHECK(QuorPKIVaultLoad(buf, kSecret) == 1 && memcmp(buf, secret.data(), kSecret) == 0);
	}
	free(buf);
	return 0;
}
