/*
 * The airflow temperature attribute's raw value, or -1 when pValues is null or lacks that
 * attribute.
 */
#include "quorhw/smart_read.h"
#include "smartctl_attr_temp_internal.h"

extern "C" int SmartAttrAirflowTemperatureGet(const SmartValues *pValues)
{
	return quorhw::smart::AttrRawValueById(pValues, SMART_ATTR_ID_AIRFLOW_TEMPERATURE);
}
