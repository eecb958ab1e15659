// How mailquery prints a result: paths (ended by a line feed or a NUL byte), a table for a
// person, or JSON.
#pragma once

#include <cstdio>
#include <vector>

#include "mailkit/query/mail_index.h"

enum class OutputFormat { kPaths, kTable, kJson };

// The attributes that `format` shows (mail_record.h's bits).
AttributeMask ShownAttributes(OutputFormat format);

void PrintResult(FILE* out, const std::vector<QueryResultRow>& rows, OutputFormat format,
                 bool nulEnds);
