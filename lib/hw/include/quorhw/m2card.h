/* M.2 adapter cards: which card carries a device, and what a card supports on this host. */
#ifndef QUORHW_M2CARD_H
#define QUORHW_M2CARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Per-card, per-feature host answers as shipped, and this host's answers built from them. */
#define SZF_ADAPTER_CARDS_CONF_DEFAULT "/usr/quor/etc.defaults/adapter_cards.conf"
#define SZF_ADAPTER_CARDS_CONF "/run/adapter_cards.conf"
/* Kinds of QUORExternalAdapterCardConf. */
#define SZK_ADAPTER_CARD_SUP_SATA "sup_sata"
#define SZK_ADAPTER_CARD_SUP_NVME "sup_nvme"

typedef int32_t M2CardModelId;
enum {
	M2CARD_MC01 = 0,
	M2CARD_MC02 = 1,
	M2CARD_MC03 = 2,
	M2CARD_MC04 = 3,
	M2CARD_ON_BOARD = 4,  /* no card recognised */
	M2CARD_NOT_CARD = 5,  /* not a device a card can carry, or NULL */
};

/* One row of the identification table. A depth is how many trailing components
 * to cut off the device's resolved sysfs path to reach the card's PCI function
 * directory (-1: none). The config test is used only when the row has no
 * subsystem identifiers (NULL). */
typedef struct M2CardPciIdRow {
	int32_t modelId;
	int32_t depthSata;   /* "nvc" and "sata" names */
	int32_t depthNvme;   /* "nvme" names */
	int32_t depthEth;    /* "eth" names */
	const char *vendor;
	const char *device;
	const char *subVendor;
	const char *subDevice;
	int32_t configOffset;
	uint32_t configMask;
	int32_t configShift;
	int32_t configValue;
} M2CardPciIdRow;

/* The card carrying a device (name or "/dev/" path, partition allowed). */
M2CardModelId QUORM2AdapterCardModelGet(const char *szDevice);
/* "MC01".."MC04", "ON-BOARD"; NULL for any other id. */
const char *QUORM2AdapterCardNameGet(M2CardModelId id);
/* The model of the first row matching a PCI function directory; 4 none, 5 NULL. */
M2CardModelId QUORM2AdapterCardModelGetByDir(const char *szDir);
/* 1 when the PCI function directory matches the row, 0 no match or error. */
int QUORM2CardPciIdMatch(const char *szDir, const M2CardPciIdRow *pRow);
/* 1 when the identifier file's first word begins with szExpected, else 0. */
int QUORM2CardSysfsIdMatch(const char *szFile, const char *szExpected);
/* 1 supported, 0 not, -1 unanswerable: card name and kind ("sup_sata", "sup_nvme"). */
int QUORExternalAdapterCardConf(const char *szCard, const char *szKind);

#ifdef __cplusplus
}
#endif

#endif
