// Out of memory inside the hardware library's C entry points: a failed
// allocation gives the function's own answer or its error return, and never
// an exception through the C caller. This program's operator new fails on
// request, so every allocation that could throw is made to.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <new>
#include <string>

#include "child.h"
#include "disk_compat_fixture.h"
#include "failing_new.h"
#include "files.h"
#include "quorhw/disk_action.h"
#include "quorhw/disk_attr.h"
#include "quorhw/disk_compat.h"
#include "quorhw/disk_port.h"
#include "quorhw/drive_bundle.h"
#include "quorhw/m2card.h"
#include "quorhw/smart_read.h"
#include "sandbox.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	compat_test::Preload(box);
	box.MakeDir("/var/lib/drive_attribute");
}

namespace {

// Long enough that no name built from it fits a short string's own buffer.
constexpr const char *kModel = "QS420XS-EXPANDED";
const std::string kDbPath = "/var/lib/disk-compatibility/qs420xs-expanded_host_v7.db";
const compat_test::DiskSpec kSda = {"sda", "ST4000NM0035-1V4107", "SN04", nullptr};

class OutOfMemory : public testing::Test {
protected:
	void SetUp() override
	{
		auto settings = compat_test::Settings();
		settings["upnpmodelname"] = kModel;
		settings["support_disk_status_debug"] = "yes";
		disk_test::SetQuorinfo(settings);
		compat_test::AddDisk(kSda);
		compat_test::AddCardNvme();
		compat_test::SetVersion("buildnumber=\"42218\"\n");
		harness::WriteText(kDbPath, R"({"disk_compatbility_info": {"ST4000NM0035-1V4107": {"default": )"
					    R"({"zms_ver": [], "compatibility_interval": [{"compatibility": "support"}]}}}})");
		harness::WriteText("/var/lib/diskaction/diskaction.xml",
				   "<disk_control><disk model=\"ALL\" version=\"1000-2000,42000-$\">SCT_OFF</disk>"
				   "</disk_control>\n");
		harness::WriteText(SZF_DISK_STATUS_DEBUG, "[SN-sda]\nsmart_info=#1, 2, 3, 4;#5, 6, 7, 8\n");
		harness::WriteText(SZF_DRIVE_ATTRIBUTE_DB, R"({"ST4000NM0035-1V4107": {"is_bundle": 0}})");
	}
};

const M2CardPciIdRow kCardRow = {M2CARD_MC02, 0, 2, 0, "0x111d", "0x806e", nullptr, nullptr, 0, 0, 0, 0};

// One call each; its answer as one number.
const struct {
	const char *name;
	std::function<int()> call;
	int normal;	 // the answer with memory to spare
	int outOfMemory; // the answer when every operator new fails
} kCalls[] = {
	{"compatibility database path",
	 [] {
		 char path[256] = "";
		 return QUORDiskCompatibilityDbPathGet("/dev/sda", path, sizeof(path)) == 0 && path == kDbPath;
	 },
	 1, 1},
	{"compatibility verdict", [] { return static_cast<int>(QUORDiskCompatibilityGet("/dev/sda", 42000, 0, 0)); },
	 DISK_COMPATIBILITY_SUPPORT, DISK_COMPATIBILITY_SUPPORT},
	{"build ranges", [] { return QUORDiskActionBuildMatch(42218, "1000-2000,42000-$"); }, 1, 1},
	{"disk actions",
	 [] {
		 uint32_t mask = 0;
		 DISK_ACTION_LIST *list = nullptr;
		 int r = QUORDiskConfigDiskActionGet("/dev/sda", &mask, &list);
		 QUORDiskActionListFree(&list);
		 return r == 0 ? static_cast<int>(mask) : -1;
	 },
	 1 << DISK_ACTION_SCT_OFF, 1 << DISK_ACTION_SCT_OFF},
	{"status-debug SMART entries",
	 [] {
		 SmartInfoDebug *list = nullptr;
		 int r = QUORDiskStatusDebugSmartInfoGet("/dev/sda", &list);
		 int n = 0;
		 for (SmartInfoDebug *node = list; node; node = node->next)
			 ++n;
		 SmartInfoDebugListFree(list);
		 return r == 1 ? n : -1;
	 },
	 2, 2},
	{"M.2 card model", [] { return static_cast<int>(QUORM2AdapterCardModelGet("/dev/nvme0n1")); }, M2CARD_MC02,
	 M2CARD_NOT_CARD},
	{"M.2 card PCI ids", [] { return QUORM2CardPciIdMatch("/sys/devices/pci0000:00/0000:00:01.0", &kCardRow); },
	 1, 0},
	{"system disk names",
	 [] {
		 SzList *names = QLIBCSzListAlloc(4);
		 int r = QUORExternalDiskPortEnum(DISK_PORT_TYPE_SYSTEM, &names);
		 QLIBCSzListFree(names);
		 return r;
	 },
	 0, 0},
	{"drive-attribute database",
	 [] {
		 json_object *entry = QUORDriveAttributeDbGet("/dev/sda");
		 json_object_put(entry);
		 return entry != nullptr;
	 },
	 1, 1},
};

TEST_F(OutOfMemory, EntryPointsGiveTheirAnswer)
{
	for (const auto &c : kCalls) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.call(), c.normal);
		// A child, so that the failing allocator touches nothing of the test.
		int status = harness::InChild([&] {
			harness::gNewFails = true;
			try {
				int answer = c.call();
				harness::gNewFails = false;
				return answer == c.outOfMemory ? 0 : 1;
			} catch (...) {
				harness::gNewFails = false;
				return 4; // an exception came through the C call
			}
		});
		EXPECT_EQ(status, 0);
	}
}

} // namespace
