// Header verification and repair of a table opened exclusively in repair
// mode: the data header with its field definitions, the index header with
// its slots' page pointers, and the BLOB header, each fault reported as one
// log line. Verifying only reports; repairing also corrects the header
// images in memory (written by the next flush) and cuts a file back to its
// last whole record or block at once. Each check answers true when it found
// nothing wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "storage/formats/field_definition.h"

namespace tarn {

class TDataTable;
class TDataFile;
class TIndexFile;
class TBlobFile;

using TRepairLog = std::function<void(const std::string& line)>;

// False when a field has an unknown type or is string-like with size 0: the
// record layout is then not known, and a repair corrects nothing (each line
// of the data header check ends ", error cannot be fixed").
bool FieldDefinitionsFixable(std::span<const TFieldDefinition> fields);
bool RepairDataHeader(TDataFile& file, bool verifyOnly, const TRepairLog& log);
// Against the (already checked) field definitions of the data file.
bool RepairIndexHeader(TIndexFile& file, std::span<const TFieldDefinition> fields, bool verifyOnly,
                       const TRepairLog& log);
bool RepairBlobHeader(TBlobFile& file, bool verifyOnly, const TRepairLog& log);

class TCacheClient;

// The block chain of one BLOB reference of physical record recordNumber:
// first block (set to 0 when the BLOB cannot be kept), the reference's
// signature, and adoptSignatures (blocks carrying another signature take the
// reference's instead of being faults). Each fault is one line ending with the
// record number; repairing cuts the chain at a bad link and corrects links
// and the length. Blocks come from the block cache.
bool RepairBlobBlocks(TBlobFile& file, TCacheClient* client, bool verifyOnly, std::int32_t& firstBlock,
                      std::int32_t signature, std::int32_t recordNumber, bool adoptSignatures,
                      const TRepairLog& log);

struct THeaderRepairResult {
  bool DataOK = true;
  bool IndexOK = true;
  bool BlobOK = true;
  // False for a repair that cannot fix the field definitions: it stopped
  // after the data header check and changed nothing.
  bool Fixable = true;
};
// The three checks in that order; the BLOB one only when the table has a
// BLOB file.
THeaderRepairResult RepairHeaders(TDataTable& table, bool verifyOnly, const TRepairLog& log);

}  // namespace tarn
