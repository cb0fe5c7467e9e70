// Flag and pid files the cluster package and the cluster manager keep.
#ifndef QUORHA_HA_RUNNING_PATHS_H
#define QUORHA_HA_RUNNING_PATHS_H

#define HA_FLAG_RUNNING "/tmp/.ha.running"
#define HA_FLAG_NOT_RUNNING "/tmp/.ha.not.running"
#define HA_FLAG_ROLE_ACTIVE "/tmp/ha_role_active"
#define HA_COROSYNC_PID "/var/run/corosync.pid"
#define HA_PACEMAKER_PID "/var/run/pacemaker.pid"

#endif
