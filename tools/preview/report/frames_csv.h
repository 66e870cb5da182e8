// frames.csv: a row per frame and line, kept in a scratch file as the frames come, and copied
// into the report's folder once every frame is worked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "report_context.h"

namespace quillmote::preview::report {

// The header row, onto the scratch file; false when it cannot be written.
bool StartCsv(std::FILE* csv);

// A frame's rows, one per line, onto the scratch file.
bool AddCsvRows(const Context& c, int64_t number, const std::vector<FrameFigures>& frame,
                std::FILE* csv, std::string* error);

// frames.csv, copied from the scratch file its rows went to (a WriteFolderFile writer).
bool CopyScratch(std::FILE* file, const void* scratch);

}  // namespace quillmote::preview::report
