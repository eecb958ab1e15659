// A query answered without the index: every message file under the folders is read on
// threads, each thread with a query of its own, and only the attributes that the query and
// the output name are read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mailkit/query/mail_index.h"

// The messages under `folders` (canonical; each read with every folder under it, a folder
// named twice read once) that match `text`, parsed with `now` as ParseQuery does; each row
// holds the values of `shown` (kAttrWhen, kAttrFrom, kAttrSubject, kAttrStatus bits) and is
// unsorted. A folder that cannot be read is an error.
status_t ScanFolders(const std::string& text, int64_t now, const std::vector<std::string>& folders,
                     AttributeMask shown, int threads, std::vector<QueryResultRow>* rows,
                     std::string* error);
