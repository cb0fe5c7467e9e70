/*
 * Runs cibadmin to raise the CIB's admin_epoch by one and returns QLIBCExec's result.
 */
#include "qlibc/proc.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmAdminEpochIncrease(void)
{
	return QLIBCExec(HA_CRM_CIBADMIN_PATH, "--modify", "--xml-text", "<cib admin_epoch=\"admin_epoch++\"/>", nullptr);
}
