// The key vault: key and nonce from the device's identity, and the sealed file's
// load, test, flush and close.
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "child.h"
#include "files.h"
#include "log_capture.h"
#include "quorvault/vault.h"
#include "sandbox.h"
#include "vault_fixture.h"

using vaultfix::Bytes;

// Every test's sandbox gets the fixture device from Install; only the named test also gets
// /.system_info as an 8192-byte tmpfs, where the 512-byte vault and a 4096-byte filler leave no
// room for a new copy of the vault.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	vaultfix::Install(box);
	// Two pages: room for the vault and one page of filler, no more.
	if (test == "Vault.FlushFailingAtWriteKeepsTheOldVault")
		box.AddTmpfs("/.system_info", 8192);
}

namespace {

class Vault : public testing::Test {
protected:
	// libsodium must be initialised before the fixture's Blake2b and Seal run; sodium_init returns
	// -1 only on failure.
	void SetUp() override { ASSERT_NE(sodium_init(), -1); }
};

// A zero-filled buffer: tests compare against Out(n) to show that a refused call wrote nothing
// into it.
Bytes Out(size_t n)
{
	return Bytes(n, '\0');
}

// Points into the string's own storage, so the vault calls fill the Bytes in place.
unsigned char *U(Bytes &b)
{
	return reinterpret_cast<unsigned char *>(b.data());
}

Bytes KeyNow()
{
	Bytes key = Out(32);
	// Only a return of 1 yields the 32 bytes; any other result gives an empty Bytes, which the
	// tests compare with Bytes().
	return QuorPKIVaultKeyGet(U(key)) == 1 ? key : Bytes();
}

// The vault's own lines carry no source prefix: the whole text and its level.
bool Logged(harness::LogCapture &log, const std::string &text, int level)
{
	// priority & 7 keeps only the syslog severity, so an entry at LOG_CRIT (2) matches whatever
	// facility it was logged under.
	for (const auto &e : log.Entries())
		if (e.message == text && (e.priority & 7) == level)
			return true;
	return false;
}

Bytes NonceNow()
{
	Bytes nonce = Out(24);
	// Asks for 24 bytes, the length the fixture derives the nonce with (Blake2b(24, serial)).
	return QuorPKIVaultNonceGet(U(nonce), 24) == 1 ? nonce : Bytes();
}

// Each getter must equal the fixture's own libsodium derivation: 16-byte serial, MAC and processor
// pieces, a 24-byte nonce, and the key as Blake2b(32) of the three pieces joined.
TEST_F(Vault, PiecesKeyAndNonceFollowTheDevice)
{
	vaultfix::Keys k = vaultfix::FixtureKeys();
	Bytes s = Out(16), n = Out(24), m = Out(16), c = Out(16);
	EXPECT_EQ(QuorPKIVaultSerialPieceGet(U(s), 16), 1);
	EXPECT_EQ(QuorPKIVaultNonceGet(U(n), 24), 1);
	EXPECT_EQ(QuorPKIVaultMacDigest(U(m), 16), 1);
	EXPECT_EQ(QuorPKIVaultCpuDigest(U(c), 16), 1);
	EXPECT_EQ(s, k.serialPiece);
	EXPECT_EQ(n, k.nonce);
	EXPECT_EQ(m, k.macPiece);
	EXPECT_EQ(c, k.cpuPiece);
	EXPECT_EQ(KeyNow(), k.current);
	// The same state gives the same key on the next call.
	EXPECT_EQ(KeyNow(), k.current);
}

TEST_F(Vault, PieceLengthsOutside16To64AreRefused)
{
	// 15 and 65 lie just outside the accepted 16 to 64, while 16 and 64 sit on its bounds; the
	// 80-byte buffer holds any accepted length.
	for (size_t len : {size_t(8), size_t(15), size_t(16), size_t(64), size_t(65)}) {
		SCOPED_TRACE(len);
		int want = len >= 16 && len <= 64 ? 1 : 0;
		Bytes out = Out(80);
		EXPECT_EQ(QuorPKIVaultSerialPieceGet(U(out), len), want);
		EXPECT_EQ(QuorPKIVaultNonceGet(U(out), len), want);
		EXPECT_EQ(QuorPKIVaultMacDigest(U(out), len), want);
		EXPECT_EQ(QuorPKIVaultCpuDigest(U(out), len), want);
	}
	// Each length is a digest of its own, not a cut of a longer one.
	Bytes a = Out(64), b = Out(64);
	// The first 16 bytes differ because Blake2b takes the output length as a parameter of the
	// hash, as vaultfix::Blake2b passes outlen.
	QuorPKIVaultSerialPieceGet(U(a), 16);
	QuorPKIVaultSerialPieceGet(U(b), 24);
	EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
}

TEST_F(Vault, TheMacPieceTakesExactlyNLinesOfTwelveHexDigits)
{
	const Bytes two(reinterpret_cast<const char *>(vaultfix::kMacBytes), 12);
	struct {
		const char *count;
		const char *lines;
		const char *want; // "two": the fixture's two MACs; "one": the first only; nullptr: fails
	} cases[] = {
		{"2\n", "001132A1B2C3\n001132a1b2c4\n", "two"},
		{"2", "001132a1b2c3\n001132a1b2c4\n", "two"},
		{"1\n", "001132a1b2c3\nnot read at all\n", "one"},
		{"2\n", "001132a1b2c3\n001132a1b2c4", nullptr}, // the last line lacks its newline
		{"2\n", "001132a1b2c3\n", nullptr},
		{"1\n", "001132a1b2c\n", nullptr},
		{"1\n", "001132a1b2c3d\n", nullptr},
		{"1\n", "0011 2a1b2c3\n", nullptr},
		{"1\n", "00113za1b2c3\n", nullptr},
		{"1\n", "001132a1b2c3\r\n", nullptr},
		{"0\n", "001132a1b2c3\n", nullptr},
		{"65536\n", "001132a1b2c3\n", nullptr},
		{"-1\n", "001132a1b2c3\n", nullptr},
		{"two\n", "001132a1b2c3\n", nullptr},
		{"", "001132a1b2c3\n", nullptr},
	};
	vaultfix::Keys k = vaultfix::FixtureKeys();
	// Each case overwrites both kernel files before the call, so no case depends on the one before
	// it. Hex case does not matter, the count's newline is optional and lines past the count are
	// ignored. Every counted line needs exactly 12 hex digits and a bare "\n", and counts of 0,
	// 65536, -1, a word or nothing are refused.
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.count) + " / " + c.lines);
		harness::WriteText("/proc/sys/kernel/quor_internal_netif_num", c.count);
		harness::WriteText("/proc/sys/kernel/quor_mac_addresses", c.lines);
		Bytes m = Out(16);
		int r = QuorPKIVaultMacDigest(U(m), 16);
		if (!c.want) {
			EXPECT_EQ(r, 0);
			EXPECT_EQ(KeyNow(), Bytes()) << "the key stands on the MAC piece";
			continue;
		}
		EXPECT_EQ(r, 1);
		// A "one" case expects only the first 6 bytes, the fixture's first MAC.
		Bytes macs = std::string(c.want) == "two" ? two : two.substr(0, 6);
		EXPECT_EQ(m, vaultfix::Blake2b(16, macs));
	}
	// With the MAC file gone the digest fails even with a valid count, and it still fails once the
	// count file is gone too.
	vaultfix::RemoveFile("/proc/sys/kernel/quor_mac_addresses");
	harness::WriteText("/proc/sys/kernel/quor_internal_netif_num", "1\n");
	Bytes m = Out(16);
	EXPECT_EQ(QuorPKIVaultMacDigest(U(m), 16), 0);
	vaultfix::RemoveFile("/proc/sys/kernel/quor_internal_netif_num");
	EXPECT_EQ(QuorPKIVaultMacDigest(U(m), 16), 0);
}

TEST_F(Vault, AnotherMacChangesTheKeyButNotTheNonce)
{
	// The nonce depends on the serial alone, so changing the second MAC's last byte from c4 to c5
	// moves only the key.
	Bytes key = KeyNow(), nonce = NonceNow();
	ASSERT_EQ(key.size(), 32u);
	harness::WriteText("/proc/sys/kernel/quor_mac_addresses", "001132a1b2c3\n001132a1b2c5\n");
	EXPECT_NE(KeyNow(), key);
	EXPECT_EQ(KeyNow().size(), 32u);
	EXPECT_EQ(NonceNow(), nonce);
}

TEST_F(Vault, TheProcessorPieceCountsOnlyMarkerLinesAndTheCapabilityWord)
{
	struct {
		const char *name;
		std::string cpuinfo;
	} cases[] = {
		{"no marker at all: the capability word alone", "processor\t: 0\nBogoMIPS\t: 100.00\n"},
		{"a clock line is not a marker", "processor\t: 0\ncpu MHz\t\t: 1200.000\nCPU part\t: 0xc0f\n"},
		{"a line with two markers counts twice", "Hardware\t: CPU part and model name\n"},
		{"a last line without its newline", "CPU part\t: 0xc0f"},
		{"empty", ""},
	};
	// Each text is written to the file bound over /proc/cpuinfo and checked through the bind
	// first. The expected digest is over CpuInput, so the empty case hashes just the 4-byte
	// AT_HWCAP word of the machine running the test.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText(vaultfix::kCpuinfoPath, c.cpuinfo);
		ASSERT_EQ(harness::ReadText("/proc/cpuinfo"), c.cpuinfo);
		Bytes out = Out(16);
		EXPECT_EQ(QuorPKIVaultCpuDigest(U(out), 16), 1);
		EXPECT_EQ(out, vaultfix::Blake2b(16, vaultfix::CpuInput(c.cpuinfo)));
	}
	// A clock that moves does not move the key.
	harness::WriteText(vaultfix::kCpuinfoPath, vaultfix::CpuinfoText() + "cpu MHz\t\t: 800.000\n");
	// The appended "cpu MHz" line holds no marker, so CpuInput, and with it the key, stays as for
	// the fixture text.
	EXPECT_EQ(KeyNow(), vaultfix::FixtureKeys().current);
}

TEST_F(Vault, TheSerialSourceFollowsSupportVq)
{
	// Without a cluster a dual-head platform has no serial, but the kernel's own
	// serial is still there for the local getter.
	struct {
		const char *settings;
		bool keyed;
	} cases[] = {
		{"support_dual_head=\"yes\"\n", true},
		{"support_dual_head=\"yes\"\nsupport_vq=\"no\"\n", true},
		{"support_dual_head=\"yes\"\nsupport_vq=\"YES\"\n", true},
		{"support_dual_head=\"yes\"\nsupport_vq=\"yes\"\n", false},
		{"support_dual_head=\"no\"\nsupport_vq=\"yes\"\n", true},
	};
	// Only dual-head "yes" together with support_vq exactly "yes" leaves no serial; "YES", "no" or
	// a missing support_vq still yield the fixture's nonce and key.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.settings);
		harness::WriteText("/etc.defaults/quorinfo.conf", c.settings);
		// Both files are removed before each case, so the child starts with neither of them
		// present.
		unlink("/tmp/.dualhead");
		unlink("/tmp/.not.dualhead");
		// The dual-head answer is kept for the life of a process.
		int r = harness::InChild([&] {
			Bytes nonce = NonceNow();
			Bytes key = KeyNow();
			if (c.keyed)
				return nonce == vaultfix::FixtureKeys().nonce && key == vaultfix::FixtureKeys().current ? 0 : 1;
			return nonce.empty() && key.empty() ? 0 : 1;
		});
		EXPECT_EQ(r, 0);
	}
}

TEST_F(Vault, TheSerialCountsByItsFirst35CharactersAndAMissingOneFailsTheKey)
{
	// Thirty-five sevens then "89": only the first 35 characters feed the hash, so the nonce
	// equals Blake2b(24) of the sevens alone.
	harness::WriteText("/proc/sys/kernel/quor_serial", std::string(35, '7') + "89\n");
	EXPECT_EQ(NonceNow(), vaultfix::Blake2b(24, std::string(35, '7')));
	// With the serial file gone, both the nonce and the key fail.
	vaultfix::RemoveFile("/proc/sys/kernel/quor_serial");
	EXPECT_EQ(NonceNow(), Bytes());
	EXPECT_EQ(KeyNow(), Bytes());
}

TEST_F(Vault, ALegacyVaultLoadsAndIsResealedUnderTheCurrentKey)
{
	const Bytes secret = vaultfix::SecretBytes();
	vaultfix::WriteVault(vaultfix::LegacyVault());
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(QuorPKIVaultExists(), 1);
	EXPECT_EQ(QuorPKIVaultIsCurrent(), 0);
	Bytes plain = Out(496);
	// The current key cannot open a vault sealed under the legacy key: Load returns 0 and logs the
	// decrypt failure, then LoadLegacy succeeds.
	EXPECT_EQ(QuorPKIVaultLoad(U(plain), 496), 0);
	EXPECT_TRUE(log.Has("fail to decrypt vault"));
	EXPECT_EQ(QuorPKIVaultLoadLegacy(U(plain), 496), 1);
	EXPECT_EQ(plain, secret);
	// Flush reseals the same plaintext under the current key with the serial's nonce, so the file
	// must equal CurrentVault byte for byte.
	EXPECT_EQ(QuorPKIVaultFlush(U(plain), 496), 1);
	EXPECT_EQ(harness::ReadText(vaultfix::kVaultPath), vaultfix::CurrentVault());
	struct stat st;
	ASSERT_EQ(stat(vaultfix::kVaultPath, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0400u);
	EXPECT_EQ(st.st_uid, 0u);
	// Only Sone.9 is left in the directory, so the flush leaves no other file behind.
	EXPECT_EQ(vaultfix::Listing("/.system_info"), std::vector<std::string>{"Sone.9"});
	EXPECT_EQ(QuorPKIVaultIsCurrent(), 1);
	Bytes again = Out(496);
	EXPECT_EQ(QuorPKIVaultLoad(U(again), 496), 1);
	EXPECT_EQ(again, secret);
	// Once the vault is resealed, the legacy key no longer opens it.
	EXPECT_EQ(QuorPKIVaultLoadLegacy(U(again), 496), 0);
}

TEST_F(Vault, AFlushCreatesAMissingVault)
{
	Bytes secret = vaultfix::SecretBytes();
	// Under umask 0777 the new vault still ends up at 0400, so its mode does not come from the
	// umask; 022 is restored before the checks.
	umask(0777);
	EXPECT_EQ(QuorPKIVaultFlush(U(secret), 496), 1);
	umask(022);
	EXPECT_EQ(harness::ReadText(vaultfix::kVaultPath), vaultfix::CurrentVault());
	struct stat st;
	ASSERT_EQ(stat(vaultfix::kVaultPath, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0400u);
}

enum FileKind { kMissing, kFile, kDir, kFifo };

TEST_F(Vault, BadVaultFilesNeverOpen)
{
	const Bytes good = vaultfix::LegacyVault();
	// Byte 0 lies in the 16-byte authenticator, byte 200 in the ciphertext and byte 511 is the
	// last of the 512; each flip must fail authentication.
	Bytes flipped0 = good, flipped200 = good, flipped511 = good;
	flipped0[0] ^= 1;
	flipped200[200] ^= 0x80;
	flipped511[511] ^= 0x10;
	struct {
		const char *name;
		FileKind kind;
		Bytes content;
		const char *logged; // the loads' message
		int level;
	} cases[] = {
		{"missing", kMissing, "", "unable to load the Vault (open), No such file or directory", LOG_CRIT},
		{"511 bytes", kFile, good.substr(0, 511), "invalid Vault: st_size", LOG_CRIT},
		{"513 bytes", kFile, good + "x", "invalid Vault: st_size", LOG_CRIT},
		{"empty", kFile, "", "invalid Vault: st_size", LOG_CRIT},
		{"a directory", kDir, "", "invalid Vault: !S_ISREG", LOG_CRIT},
		{"a fifo", kFifo, "", "invalid Vault: !S_ISREG", LOG_CRIT},
		{"authenticator flipped", kFile, flipped0, "fail to decrypt vault", LOG_ERR},
		{"ciphertext flipped", kFile, flipped200, "fail to decrypt vault", LOG_ERR},
		{"last byte flipped", kFile, flipped511, "fail to decrypt vault", LOG_ERR},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Clears whatever the previous case left (file, directory or fifo) before this case's kind
		// is made.
		std::filesystem::remove_all(vaultfix::kVaultPath);
		if (c.kind == kFile)
			vaultfix::WriteVault(c.content);
		else if (c.kind == kDir)
			mkdir(vaultfix::kVaultPath, 0700);
		else if (c.kind == kFifo)
			mkfifo(vaultfix::kVaultPath, 0600);
		harness::LogCapture log("/dev/log");
		// IsCurrent answers 0 for each bad file without a log line; each load then logs exactly
		// one line with the case's text and level.
		EXPECT_EQ(QuorPKIVaultIsCurrent(), 0);
		EXPECT_TRUE(log.Entries().empty()) << "the test of the current key stays quiet";
		Bytes plain = Out(496);
		EXPECT_EQ(QuorPKIVaultLoadLegacy(U(plain), 496), 0);
		EXPECT_TRUE(Logged(log, c.logged, c.level));
		EXPECT_EQ(log.Entries().size(), 1u);
		log.Clear();
		EXPECT_EQ(QuorPKIVaultLoad(U(plain), 496), 0);
		EXPECT_TRUE(Logged(log, c.logged, c.level));
		EXPECT_EQ(log.Entries().size(), 1u);
		EXPECT_EQ(plain, Out(496)) << "nothing reaches the caller";
		if (c.kind == kFile) {
			// The failed loads leave the file's bytes as they were.
			EXPECT_EQ(harness::ReadText(vaultfix::kVaultPath), c.content);
		}
	}
}

TEST_F(Vault, WrongLengthsTouchNothing)
{
	const Bytes legacy = vaultfix::LegacyVault();
	vaultfix::WriteVault(legacy);
	harness::LogCapture log("/dev/log");
	// 495 and 497 straddle the 496 plaintext bytes, and 512 is the sealed size; every length is
	// refused with no log line, no change to the buffer and no change to the vault.
	for (size_t len : {size_t(0), size_t(495), size_t(497), size_t(512)}) {
		SCOPED_TRACE(len);
		Bytes buf = Out(512);
		EXPECT_EQ(QuorPKIVaultLoadLegacy(U(buf), len), 0);
		EXPECT_EQ(QuorPKIVaultLoad(U(buf), len), 0);
		EXPECT_EQ(QuorPKIVaultFlush(U(buf), len), 0);
		EXPECT_EQ(buf, Out(512));
	}
	EXPECT_EQ(harness::ReadText(vaultfix::kVaultPath), legacy);
	EXPECT_TRUE(log.Entries().empty());
}

TEST_F(Vault, WithoutAKeyNothingIsReadOrWritten)
{
	const Bytes legacy = vaultfix::LegacyVault();
	vaultfix::WriteVault(legacy);
	// Without the serial no key can be derived. Each call fails and logs its own message,
	// LoadLegacy naming the legacy key, and the legacy vault stays as written.
	vaultfix::RemoveFile("/proc/sys/kernel/quor_serial");
	harness::LogCapture log("/dev/log");
	Bytes buf = vaultfix::SecretBytes();
	EXPECT_EQ(QuorPKIVaultIsCurrent(), 0);
	EXPECT_TRUE(Logged(log, "fail to get key", LOG_ERR));
	log.Clear();
	EXPECT_EQ(QuorPKIVaultLoadLegacy(U(buf), 496), 0);
	EXPECT_TRUE(Logged(log, "fail to get legacy key", LOG_ERR));
	log.Clear();
	EXPECT_EQ(QuorPKIVaultLoad(U(buf), 496), 0);
	EXPECT_TRUE(Logged(log, "fail to get key", LOG_ERR));
	log.Clear();
	EXPECT_EQ(QuorPKIVaultFlush(U(buf), 496), 0);
	EXPECT_TRUE(Logged(log, "fail to get key", LOG_ERR));
	EXPECT_EQ(harness::ReadText(vaultfix::kVaultPath), legacy);
}

TEST_F(Vault, FlushFailingAtWriteKeepsTheOldVault)
{
	// /.system_info is a full volume here (see SetUpSandbox): the new copy cannot be written.
	const Bytes legacy = vaultfix::LegacyVault();
	vaultfix::WriteVault(legacy);
	// The 4096-byte filler takes the tmpfs's remaining room, so Flush fails at its write with
	// ENOSPC and logs at LOG_CRIT.
	harness::WriteText("/.system_info/filler", std::string(4096, 'f'));
	harness::LogCapture log("/dev/log");
	Bytes secret = vaultfix::SecretBytes();
	EXPECT_EQ(QuorPKIVaultFlush(U(secret), 496), 0);
	EXPECT_TRUE(Logged(log, "unable to flush the Vault (write), No space left on device", LOG_CRIT));
	EXPECT_EQ(harness::ReadText(vaultfix::kVaultPath), legacy);
	auto names = vaultfix::Listing("/.system_info");
	// readdir order is unspecified, so the names are sorted; the absence of a third name shows the
	// failed flush left no partial copy.
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"Sone.9", "filler"}));
}

TEST_F(Vault, CloseMendsOwnerAndModeAndIgnoresAMissingVault)
{
	harness::LogCapture log("/dev/log");
	// With no vault, Close still returns 1 and logs nothing.
	EXPECT_EQ(QuorPKIVaultClose(), 1);
	EXPECT_EQ(QuorPKIVaultExists(), 0);
	EXPECT_TRUE(log.Entries().empty());
	// Close brings a vault at 0644 owned by 65534 back to 0400 and root:root, again without
	// logging, and Open then returns 1.
	harness::WriteText(vaultfix::kVaultPath, vaultfix::LegacyVault(), 0644);
	ASSERT_EQ(chown(vaultfix::kVaultPath, 65534, 65534), 0);
	EXPECT_EQ(QuorPKIVaultClose(), 1);
	struct stat st;
	ASSERT_EQ(stat(vaultfix::kVaultPath, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0400u);
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(st.st_gid, 0u);
	EXPECT_TRUE(log.Entries().empty());
	EXPECT_EQ(QuorPKIVaultOpen(), 1);
}

} // namespace
