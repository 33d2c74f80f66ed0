// vr_data.h - the runner's data tools: data sets from CSV files, data sets
// as CSV files, and a data set's description (--import-csv, --export-csv,
// --describe).
//
//  * A data set is named "LIB.MEMBER" (without case; a name without a
//    library is in WORK).  LIB must be assigned in the host (WORK always
//    is).  A member is looked up in each directory of a concatenated
//    library in turn and written to the first.
//  * Import: the first row names the variables.  A header cell that is not a
//    variable name is made one (VariableNameOf), and a name met before
//    (without case) gets _2, _3, ...; a NOTE lists each change.  A column is
//    numeric when every value that is neither empty nor "." reads completely
//    as a decimal number (an optional sign, digits with an optional point,
//    an optional exponent; finite; no hexadecimal, infinity or NaN) without
//    leading zeros ("007" is a code), and those two are missing values; a
//    column with no other value is numeric too.  Any other column is
//    character, as long as its longest value (at least 1).  ImportOptions
//    name a column's type instead; a value of a column named numeric that is
//    not a number is an error.  A target without a library goes to WORK,
//    which the run removes at its end: a NOTE says so.  Names are held in
//    upper case.  The member is written through the host's writer, which
//    replaces an existing one atomically.  A file with only a header gives a
//    data set of 0 observations.
//  * Export: a header row of the variable names, then one row per
//    observation (deleted ones left out): numbers as the shortest text that
//    reads back as the same double (integers below 1e17 in plain digits),
//    missing values (special ones too) as empty fields, character values
//    without trailing blanks.  A data set without variables gives an empty
//    file.  Importing then exporting a CSV file gives the same bytes when its
//    names are in upper case, its numbers in the form export writes and its
//    values without trailing blanks.
//  * Errors: false with *error set to one line that names the file, as
//    "FILE:LINE:COLUMN: text" for a problem in a CSV file.  Nothing throws
//    (running out of memory is an error like the others).
//  * Size limits keep memory bounded: a CSV file of at most kMaxCsvBytes, a
//    data set of at most kMaxDataSetBytes of observations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core/vh_host.h"

namespace vr {

inline constexpr uint64_t kMaxCsvBytes = uint64_t{256} << 20;
inline constexpr uint64_t kMaxDataSetBytes = uint64_t{1} << 30;

// Column types asked for by name (--csv-types NAME=char,AGE=num): a column
// named here takes that type instead of the one its values suggest.
struct ImportOptions {
    enum class ColumnType { kCharacter, kNumeric };
    std::vector<std::pair<std::string, ColumnType>> types;  // names as given
};

// Parses "NAME=char,AGE=num" (types char/character/c and num/numeric/n,
// without case); false with a message.
bool ParseColumnTypes(std::string_view text, ImportOptions* options, std::string* error);

// `notes` receives the NOTE lines of the import (names made valid, a data
// set that goes to WORK); null drops them.
bool ImportCsv(vh::Host& host, std::string_view target, const std::string& csvPath, const ImportOptions& options,
               std::vector<std::string>* notes, std::string* error);
bool ImportCsv(vh::Host& host, std::string_view target, const std::string& csvPath, std::string* error);

// csvPath "-" writes to stdoutFile.
bool ExportCsv(vh::Host& host, std::string_view source, const std::string& csvPath, std::FILE* stdoutFile,
               std::string* error);

// Writes, in this order and these words:
//
//   Data set:     TLIB.CLASS
//   Label:        Pupils of one class      (only when the data set has one)
//   Observations: 2                        (deleted ones not counted)
//   Deleted:      1                        (only when some are deleted)
//   Variables:    3
//
//   # Name                Type Length Format    Informat Label
//   1 NAME                Char     12 $CHAR12.           Given name
//   2 WEIGHT_IN_KILOGRAMS Num       8 COMMA10.2
//   3 D                   Num       8           DATE9.
//
// Columns are as wide as their longest entry, separated by one blank; the
// Format, Informat and Label columns appear only when some variable has
// one; the table is left out when there are no variables; lines carry no
// trailing blanks.  A format is its name, the width when not 0, '.', and the
// decimals when not 0.
bool DescribeDataSet(vh::Host& host, std::string_view source, std::FILE* out, std::string* error);

// Helpers, exposed for the tests.
// A value of a numeric column: false when the text is not a number (empty
// and "." are missing: true with *value the missing value).
bool ParseCsvNumber(std::string_view text, double* value);
// A number written with leading zeros ("007", "-01"): a code, not a
// quantity, so its column is character.
bool KeepsLeadingZeros(std::string_view text);
// A header cell as a variable name: blanks and other characters become
// '_', a leading digit gets a '_' before it, an empty cell is VARk (k its
// column), at most 32 bytes.  Distinctness is the caller's.
std::string VariableNameOf(std::string_view cell, size_t column);
// The header row's variable names: each cell by VariableNameOf, and a name
// met before (without case) with _2, _3, ... (cut to fit 32 bytes).
// *changes lists the cells whose name differs, as the import's NOTE does
// ("\"City Name\" -> City_Name, ...").
std::vector<std::string> VariableNamesOf(const std::vector<std::string>& header, std::string* changes);
// The text a number is exported as (empty for a missing value).
std::string FormatCsvNumber(double value);

}  // namespace vr
