/*
 * Reads an XML rules file, selects nodes with an XPath expression and appends one DiskActionRecord
 * per "disk" element whose text names a known action, growing the caller's table in place. The
 * parse runs without network access and stops at any document type, so a file declaring one counts
 * as malformed. Each record takes its action from the element text and its other fields from the
 * element's attributes. Failures free the table through Fail, but with optional set a missing,
 * unparsable or empty file leaves the table as it was and returns 0.
 */
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "qlibc/file.h"
#include "qlibc/log.h"
#include "qlibc/str.h"
#include "quorhw/disk_action.h"

namespace {

// These deleters let the unique_ptr holders release each libxml object with the library's own free
// call on every return path.
struct DocFree {
	void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
	void operator()(xmlXPathContext *ctx) const { xmlXPathFreeContext(ctx); }
};
struct XPathObjectFree {
	void operator()(xmlXPathObject *obj) const { xmlXPathFreeObject(obj); }
};
struct ParserFree {
	void operator()(xmlParserCtxt *ctxt) const { xmlFreeParserCtxt(ctxt); }
};
struct XmlCharFree {
	void operator()(xmlChar *text) const { xmlFree(text); }
};
using UniqueXmlText = std::unique_ptr<xmlChar, XmlCharFree>;

// The array goes on a failure; the count with it, so that nothing refers to it.
int Fail(DiskActionTable *table)
{
	free(table->array);
	table->array = nullptr;
	table->count = 0;
	return -1;
}

// value cut to 31 characters, then blanks and one pair of quotes trimmed.
void StoreValue(char (&field)[QUOR_DISK_ACTION_FIELD_SIZE], const xmlChar *value)
{
	// A null attribute value becomes an empty field.
	snprintf(field, sizeof(field), "%s", value ? reinterpret_cast<const char *>(value) : "");
	QLIBCStrTrimSpace(field, nullptr);
}

void StoreAttributes(xmlDoc *doc, xmlNode *node, DiskActionRecord *rec)
{
	// Maps each recognised attribute name to the record field it fills.
	struct {
		const char *name;
		char (*field)[QUOR_DISK_ACTION_FIELD_SIZE];
	} const fields[] = {
		{"model", &rec->model},		  {"firmware", &rec->firmware},	      {"serial", &rec->serial},
		{"eunit", &rec->eunit},		  {"version", &rec->version},	      {"vendor", &rec->vendor},
		{"adaptercard", &rec->adaptercard}, {"extra_info", &rec->extra_info},
	};
	// Unknown attributes are skipped. An "internal" attribute sets the flag whatever its value.
	// Two attributes that differ only in case fill the same field, and the later one wins.
	for (xmlAttr *attr = node->properties; attr; attr = attr->next) {
		const char *name = reinterpret_cast<const char *>(attr->name);
		if (strcasecmp(name, "internal") == 0) {
			rec->internal = 1;
			continue;
		}
		for (const auto &f : fields) {
			if (strcasecmp(name, f.name) == 0) {
				// The attribute's text children are joined into a fresh string, which is released
				// once it has been copied into the field.
				UniqueXmlText value(xmlNodeListGetString(doc, attr->children, 1));
				StoreValue(*f.field, value.get());
				break;
			}
		}
	}
}

// Over the size limit is as good as unparsable; said once here with the file.
bool WithinLimit(const char *file)
{
	struct stat st;
	// A file that cannot be stat'ed passes here and is left for the parser to reject; only a size
	// above the limit fails.
	if (stat(file, &st) != 0 || st.st_size <= QUOR_DISK_ACTION_FILE_MAX_SIZE)
		return true;
	QLOG(LOG_ERR, "Error: rules file [%s] is larger than %ld bytes", file,
	     static_cast<long>(QUOR_DISK_ACTION_FILE_MAX_SIZE));
	return false;
}

// Rules are plain elements and attributes. A document type may declare
// entities, whose expansion grows without bound with every read of a value:
// the parse ends at its declaration and the file counts as malformed.
void StopAtDocumentType(void *data, const xmlChar *, const xmlChar *, const xmlChar *)
{
	auto *ctxt = static_cast<xmlParserCtxt *>(data);
	// A stop alone leaves what was read standing as a document.
	ctxt->wellFormed = 0;
	xmlStopParser(ctxt);
}

// The rules document, or null (not well-formed, or with a document type).
// No network and no entity substitution.
xmlDoc *ReadRules(const char *file)
{
	std::unique_ptr<xmlParserCtxt, ParserFree> ctxt(xmlNewParserCtxt());
	// Without a SAX handler table the document-type hook cannot be installed, so the file is not
	// read at all.
	if (!ctxt || !ctxt->sax)
		return nullptr;
	ctxt->sax->internalSubset = StopAtDocumentType;
	std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadFile(ctxt.get(), file, nullptr, XML_PARSE_NONET));
	// Both subsets are checked as well as the well-formed flag, so any document type left on the
	// tree makes the file unusable.
	if (!doc || !ctxt->wellFormed || doc->intSubset || doc->extSubset)
		return nullptr;
	// Ownership passes to the caller, who frees the document with xmlFreeDoc.
	return doc.release();
}

} // namespace

extern "C" int QUORDiskParseEnum(const char *szFile, DiskActionTable *pTable, const char *szXPath, int optional)
{
	// With no table there is nothing to clear, so only -1 is returned.
	if (!pTable)
		return -1;
	// A missing file name or expression empties the table even when optional is set.
	if (!szFile || !szXPath)
		return Fail(pTable);

	// When optional is set, a missing or non-regular file is a success with nothing added.
	if (!QLIBCFileIsRegular(szFile)) {
		if (optional)
			return 0;
		QLOG(LOG_ERR, "Error: unable to parse file [%s]", szFile);
		return Fail(pTable);
	}
	std::unique_ptr<xmlDoc, DocFree> doc;
	// An oversized file is not parsed and is reported below like an unparsable one.
	if (WithinLimit(szFile))
		doc.reset(ReadRules(szFile));
	if (!doc) {
		QLOG(LOG_ERR, "Error: unable to parse file [%s]", szFile);
		return optional ? 0 : Fail(pTable);
	}
	std::unique_ptr<xmlXPathContext, ContextFree> ctx(xmlXPathNewContext(doc.get()));
	if (!ctx) {
		QLOG(LOG_ERR, "Error: unable to create new XPath context");
		return Fail(pTable);
	}
	std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
		xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(szXPath), ctx.get()));
	if (!result) {
		QLOG(LOG_ERR, "Error: unable to evaluate xpath expression %s", szXPath);
		return Fail(pTable);
	}
	xmlNodeSet *nodes = result->nodesetval;
	// A result that is not a node set has no nodesetval and counts as zero nodes.
	int nodeCount = nodes ? nodes->nodeNr : 0;
	if (nodeCount <= 0) {
		if (optional)
			return 0;
		QLOG(LOG_ERR, "Error: [%s] result nodes is %d", szXPath, nodeCount);
		return Fail(pTable);
	}

	// A negative count is treated as an empty table, so records start at slot 0.
	const int count = pTable->count > 0 ? pTable->count : 0;
	const size_t total = static_cast<size_t>(count) + static_cast<size_t>(nodeCount);
	// Room is made for every selected node even if fewer are stored; for example, 3 records and 5
	// nodes give room for 8.
	if (!pTable->array) {
		pTable->array = static_cast<DiskActionRecord *>(calloc(total, sizeof(DiskActionRecord)));
		if (!pTable->array) {
			QLOG(LOG_ERR, "malloc error size [%zd]", static_cast<ssize_t>(total * sizeof(DiskActionRecord)));
			// The array is already null here, so only the count needs clearing.
			pTable->count = 0;
			return -1;
		}
	} else {
		void *grown = realloc(pTable->array, total * sizeof(DiskActionRecord));
		if (!grown) {
			QLOG(LOG_ERR, "Failed to realloc size [%zd], ignore this file %s",
			     static_cast<ssize_t>(total * sizeof(DiskActionRecord)), szFile);
			// After a failed realloc the old array is still valid. With optional set, the array
			// and its count are kept; otherwise both are dropped.
			return optional ? 0 : Fail(pTable);
		}
		pTable->array = static_cast<DiskActionRecord *>(grown);
		// realloc leaves the new bytes undefined, and zeroing them keeps skipped slots and unset
		// fields empty.
		memset(pTable->array + count, 0, static_cast<size_t>(nodeCount) * sizeof(DiskActionRecord));
	}

	int stored = count;
	for (int i = 0; i < nodeCount; ++i) {
		xmlNode *node = nodes->nodeTab[i];
		// Only elements named disk, in any case, are used. Other selected nodes are passed over
		// without taking a slot.
		if (!node || node->type != XML_ELEMENT_NODE ||
		    xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar *>("disk")) != 0)
			continue;
		UniqueXmlText text(xmlNodeGetContent(node));
		// xmlNodeGetContent joins all descendant text, and an element with none is skipped.
		if (!text || !text.get()[0])
			continue;
		// stored grows only on success, so a rejected entry's slot is reused by the next one.
		DiskActionRecord *rec = &pTable->array[stored];
		int code = DISK_ACTION_NONE;
		if (QUORDiskParseAction(reinterpret_cast<const char *>(text.get()), &code, rec->action_name,
					sizeof(rec->action_name)) != 0) {
			// The slot is cleared so that the next entry finds it zeroed.
			memset(rec, 0, sizeof(*rec));
			continue;
		}
		rec->action = code;
		StoreAttributes(doc.get(), node, rec);
		++stored;
	}
	// count covers only the stored records; the slots after them, up to the allocation, stay
	// zeroed.
	pTable->count = stored;
	return 0;
}
