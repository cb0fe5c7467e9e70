// The key-vault row of the pre-hook table: a legacy vault is resealed under the
// current key and the packages' library copies go; every failure keeps both.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "../vault/vault_fixture.h"
#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "quorvault/vault.h"
#include "sandbox.h"
#include "updater.h"

using vaultfix::Bytes;

namespace {

constexpr const char *kWriteFails = "HookVault.FlushFailingAtWriteKeepsEverything";
constexpr const char *kRenameFails = "HookVault.FlushFailingAtRenameKeepsEverything";

const char *const kLibraries[] = {
	"/var/packages/Docker/target/lib/libquorpki.so",
	"/var/packages/Docker/target/lib/libquorpki.so.6",
	"/var/packages/Hostwell/target/lib/libquorpki.so",
	"/var/packages/Hostwell/target/lib/libquorpki.so.6",
	"/var/packages/Postvane-Server/target/lib/libquorpki.so",
	"/var/packages/Postvane-Server/target/lib/libquorpki.so.6",
	"/var/packages/SwiftelServer/target/lib/libquorpki.so",
	"/var/packages/SwiftelServer/target/lib/libquorpki.so.6",
};
// A neighbour of the copies that is not the hook's to remove.
constexpr const char *kNeighbour = "/var/packages/Docker/target/lib/libquorpki.so.6.1";

} // namespace

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	vaultfix::Install(box);
	if (test == kWriteFails)
		box.AddTmpfs("/.system_info", 8192); // the vault and one page of filler
	if (test == kRenameFails) {
		// A vault that is a mount point cannot be renamed over.
		if (sodium_init() == -1)
			abort();
		box.WriteFile("/fixtures/Sone.9", vaultfix::LegacyVault(), 0400);
		box.BindReadOnly(box.HostPath("/fixtures/Sone.9"), vaultfix::kVaultPath);
	}
}

namespace {

class HookVault : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_NE(sodium_init(), -1);
		for (const char *lib : kLibraries)
			harness::WriteText(lib, "elf");
		harness::WriteText(kNeighbour, "elf");
	}

	// The row as the pre-hook run executes it on build 23000.
	int RunRow()
	{
		const HookEntry &row = gPreHookTable[4];
		EXPECT_EQ(row.action, &UpdateQuorPKIVaultKey);
		EXPECT_EQ(row.version, 23722u);
		EXPECT_EQ(row.type, UPDT_HOOK_SOFT);
		return UPDTHookExecute(&row, 23000);
	}

	static int LibrariesLeft()
	{
		int n = 0;
		struct stat st;
		for (const char *lib : kLibraries)
			n += lstat(lib, &st) == 0;
		return n;
	}

	static bool NeighbourKept()
	{
		struct stat st;
		return lstat(kNeighbour, &st) == 0;
	}
};

TEST_F(HookVault, ALegacyVaultIsResealedAndTheCopiesGo)
{
	vaultfix::Keys k = vaultfix::FixtureKeys();
	vaultfix::WriteVault(vaultfix::Seal(vaultfix::SecretBytes(), k.nonce, k.legacy));
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunRow(), 0);
	EXPECT_EQ(harness::ReadText(vaultfix::kVaultPath), vaultfix::Seal(vaultfix::SecretBytes(), k.nonce, k.current));
	EXPECT_EQ(LibrariesLeft(), 0);
	EXPECT_TRUE(NeighbourKept());
	EXPECT_FALSE(log.HasPrefix("UpdateQuorPKIVaultKey fail"));
	EXPECT_FALSE(log.Has("new vault, skip update"));
	EXPECT_EQ(vaultfix::Listing("/.system_info"), std::vector<std::string>{"Sone.9"});
	struct stat st;
	ASSERT_EQ(stat(vaultfix::kVaultPath, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0400u);
	// Nothing secret reaches the log.
	for (const auto &e : log.Entries())
		EXPECT_EQ(e.message.find(vaultfix::kSerial), std::string::npos) << e.message;
}

// A run killed after the vault's rename, before the copies went: the next
// run finds the vault current and still removes them.
TEST_F(HookVault, ASecondRunFindsTheVaultCurrent)
{
	vaultfix::WriteVault(vaultfix::LegacyVault());
	ASSERT_EQ(RunRow(), 0);
	const Bytes converted = harness::ReadText(vaultfix::kVaultPath);
	for (const char *lib : kLibraries)
		harness::WriteText(lib, "elf");
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunRow(), 0);
	auto e = log.Find("new vault, skip update");
	ASSERT_TRUE(e.has_value());
	EXPECT_EQ(e->priority & 7, LOG_ERR);
	EXPECT_EQ(harness::ReadText(vaultfix::kVaultPath), converted);
	EXPECT_EQ(LibrariesLeft(), 0);
	EXPECT_TRUE(NeighbourKept());
}

// A package's tree may hold links that lead out of it, or something other than a
// file at a copy's name: none of that is removed, on a conversion or on a run
// that finds the vault current, and the real copies beside it still go.
TEST_F(HookVault, OnlyRealCopiesInsideThePackagesGo)
{
	using harness::Plant;
	using harness::Planted;
	constexpr const char *kOutside = "/etc/quorlib";
	struct Layout {
		const char *name;
		void (*plant)();
		std::vector<const char *> taken; // the copies' names the layout takes over
		std::vector<std::string> kept;   // what must still stand, links as links
		const char *message;             // logged for the first taken name
	} layouts[] = {
		{"a directory link on the way",
		 [] {
			 std::filesystem::remove_all("/var/packages/Docker/target/lib");
			 Plant("/var/packages/Docker/target/lib", Planted::Link, {.other = kOutside});
		 },
		 {kLibraries[0], kLibraries[1]},
		 {"/etc/quorlib/libquorpki.so", "/etc/quorlib/libquorpki.so.6", "/var/packages/Docker/target/lib"},
		 "/var/packages/Docker/target/lib/libquorpki.so left alone: lib on its way is a link or not a directory"},
		{"a package whose own directory is a link",
		 [] {
			 std::filesystem::remove_all("/var/packages/Hostwell");
			 Plant("/var/packages/Hostwell", Planted::Link, {.other = "/etc/hostwell"});
			 Plant("/etc/hostwell/target/lib/libquorpki.so", Planted::File, {.text = "other"});
		 },
		 {kLibraries[2], kLibraries[3]},
		 {"/etc/hostwell/target/lib/libquorpki.so", "/var/packages/Hostwell"},
		 "/var/packages/Hostwell/target/lib/libquorpki.so left alone: Hostwell on its way is a link or not a "
		 "directory"},
		{"a link as the copy",
		 [] {
			 unlink(kLibraries[5]);
			 Plant(kLibraries[5], Planted::Link, {.other = "/etc/quorlib/libquorpki.so.6"});
		 },
		 {kLibraries[5]},
		 {"/etc/quorlib/libquorpki.so.6", kLibraries[5]},
		 "/var/packages/Postvane-Server/target/lib/libquorpki.so.6 left alone: not a regular file"},
		{"a directory at the copy's name",
		 [] {
			 unlink(kLibraries[6]);
			 Plant(std::string(kLibraries[6]) + "/keep", Planted::File, {.text = "other"});
		 },
		 {kLibraries[6]},
		 {std::string(kLibraries[6]) + "/keep"},
		 "/var/packages/SwiftelServer/target/lib/libquorpki.so left alone: not a regular file"},
	};
	for (const auto &l : layouts) {
		for (bool current : {false, true}) {
			SCOPED_TRACE(std::string(l.name) + (current ? ", vault current" : ", vault converted"));
			std::filesystem::remove_all("/var/packages");
			std::filesystem::remove_all(kOutside);
			std::filesystem::remove_all("/etc/hostwell");
			SetUp();
			ASSERT_NO_FATAL_FAILURE(Plant("/etc/quorlib/libquorpki.so", Planted::File, {.text = "system"}));
			ASSERT_NO_FATAL_FAILURE(Plant("/etc/quorlib/libquorpki.so.6", Planted::File, {.text = "system"}));
			ASSERT_NO_FATAL_FAILURE(l.plant());
			vaultfix::WriteVault(current ? vaultfix::CurrentVault() : vaultfix::LegacyVault());
			harness::LogCapture log("/dev/log");
			EXPECT_EQ(RunRow(), 0);
			EXPECT_EQ(harness::ReadText(vaultfix::kVaultPath), vaultfix::CurrentVault());
			EXPECT_EQ(log.Has("new vault, skip update"), current);
			EXPECT_FALSE(log.HasPrefix("UpdateQuorPKIVaultKey fail"));
			auto e = log.Find(l.message);
			EXPECT_TRUE(e.has_value());
			if (e) {
				EXPECT_EQ(e->priority & 7, LOG_ERR);
			}
			struct stat st;
			for (const auto &path : l.kept)
				EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
			EXPECT_EQ(harness::ReadText("/etc/quorlib/libquorpki.so.6"), "system");
			for (const char *lib : kLibraries) {
				bool taken = std::find(l.taken.begin(), l.taken.end(), lib) != l.taken.end();
				if (!taken) {
					EXPECT_NE(lstat(lib, &st), 0) << lib << " is a real copy";
				}
			}
		}
	}
}

enum VaultState { kWrongKey, kFlipped, kShort, kMissing };

TEST_F(HookVault, AVaultThatDoesNotOpenIsLeftAlone)
{
	const Bytes legacy = vaultfix::LegacyVault();
	Bytes flipped = legacy;
	flipped[300] ^= 4;
	Bytes otherKey(32, '\x5a');
	struct {
		const char *name;
		VaultState state;
		Bytes content;
		const char *library; // the vault library's own message
	} cases[] = {
		{"sealed under another key", kWrongKey,
		 vaultfix::Seal(vaultfix::SecretBytes(), vaultfix::FixtureKeys().nonce, otherKey), "fail to decrypt vault"},
		{"one byte flipped", kFlipped, flipped, "fail to decrypt vault"},
		{"511 bytes", kShort, legacy.substr(0, 511), "invalid Vault: st_size"},
		{"no vault", kMissing, "", "unable to load the Vault (open), No such file or directory"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink(vaultfix::kVaultPath);
		if (c.state != kMissing) {
			// Wrong owner and mode: the close that follows a failed load still mends them.
			harness::WriteText(vaultfix::kVaultPath, c.content, 0644);
			ASSERT_EQ(chown(vaultfix::kVaultPath, 65534, 65534), 0);
		}
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(RunRow(), 255);
		auto load = log.Find("UpdateQuorPKIVaultKey fail (load)");
		ASSERT_TRUE(load.has_value());
		EXPECT_EQ(load->priority & 7, LOG_ERR);
		EXPECT_TRUE(log.Has(c.library));
		EXPECT_TRUE(log.Has("failed to execute action: 23722"));
		// The row is soft: the whole pre-hook run still ends with 0.
		EXPECT_EQ(UPDTRunHooks(1), 0);
		EXPECT_EQ(LibrariesLeft(), 8);
		if (c.state == kMissing) {
			EXPECT_EQ(QuorPKIVaultExists(), 0) << "no vault is made where there was none";
			EXPECT_TRUE(vaultfix::Listing("/.system_info").empty());
			continue;
		}
		EXPECT_EQ(harness::ReadText(vaultfix::kVaultPath), c.content);
		struct stat st;
		ASSERT_EQ(stat(vaultfix::kVaultPath, &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0400u);
		EXPECT_EQ(st.st_uid, 0u);
	}
}

TEST_F(HookVault, FlushFailingAtWriteKeepsEverything)
{
	const Bytes legacy = vaultfix::LegacyVault();
	vaultfix::WriteVault(legacy);
	harness::WriteText("/.system_info/filler", std::string(4096, 'f'));
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunRow(), 255);
	EXPECT_TRUE(log.Has("unable to flush the Vault (write), No space left on device"));
	EXPECT_TRUE(log.Has("UpdateQuorPKIVaultKey fail (flush)"));
	EXPECT_EQ(UPDTRunHooks(1), 0);
	EXPECT_EQ(harness::ReadText(vaultfix::kVaultPath), legacy);
	auto names = vaultfix::Listing("/.system_info");
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"Sone.9", "filler"}));
	EXPECT_EQ(LibrariesLeft(), 8);
}

TEST_F(HookVault, FlushFailingAtRenameKeepsEverything)
{
	const Bytes legacy = vaultfix::LegacyVault();
	ASSERT_EQ(harness::ReadText(vaultfix::kVaultPath), legacy);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunRow(), 255);
	EXPECT_TRUE(log.Has("unable to flush the Vault (rename), Device or resource busy"));
	EXPECT_TRUE(log.Has("UpdateQuorPKIVaultKey fail (flush)"));
	EXPECT_EQ(UPDTRunHooks(1), 0);
	EXPECT_EQ(harness::ReadText(vaultfix::kVaultPath), legacy);
	EXPECT_EQ(vaultfix::Listing("/.system_info"), std::vector<std::string>{"Sone.9"});
	EXPECT_EQ(LibrariesLeft(), 8);
}

TEST_F(HookVault, ASoftFailureDoesNotStopThePreHookRun)
{
	// Without a cluster every other row has nothing to do; the vault row fails.
	vaultfix::WriteVault(Bytes(511, 'v'));
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UPDTRunHooks(1), 0);
	EXPECT_TRUE(log.Has("UpdateQuorPKIVaultKey fail (load)"));
	EXPECT_TRUE(log.Has("failed to execute action: 23722"));
	EXPECT_FALSE(log.HasPrefix("upgrade flow is interruptted"));
	EXPECT_EQ(LibrariesLeft(), 8);
}

} // namespace
