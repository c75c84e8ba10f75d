/*
 * Tests the translation between the Windows SCSI pass-through records and the Linux sg_io_hdr_t
 * request. Prepare checks a record of either form against the input and output sizes the caller
 * gives and, if it is well formed, fills a Request whose header points at the Request's own CDB
 * and sense copies and at the caller's data, through DataBuffer in the direct form or at
 * DataBufferOffset inside a buffer in the buffered form. Complete comes after Prepare on the same
 * Request: it reads the status fields the kernel would leave in the header, writes status, moved
 * length and sense back into the output record, and returns the output byte count, or no value
 * with the record untouched when the transport failed. The tests set those header fields by hand.
 */
#include "linux/sg_translate.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

namespace platform::sg {
namespace {

// Records as callers lay them out: the structure, then the sense area (and,
// for the buffered form, the data area) behind it.
struct DirectRecord {
  ScsiPassThroughDirect spt;
  std::uint8_t sense[32];
};
// Buffered form: the data lies inside the record at DataBufferOffset, after the sense area, rather
// than behind a pointer.
struct BufferedRecord {
  ScsiPassThrough spt;
  std::uint32_t filler;
  std::uint8_t sense[32];
  std::uint8_t data[192];
};

// Offsets handed to Prepare as SenseInfoOffset and DataBufferOffset; kStructure is the bare
// structure's size, so an output of that size has no room behind it.
constexpr std::uint32_t kDirectSense = offsetof(DirectRecord, sense);
constexpr std::uint32_t kBufferedSense = offsetof(BufferedRecord, sense);
constexpr std::uint32_t kBufferedData = offsetof(BufferedRecord, data);
constexpr std::uint32_t kStructure = sizeof(ScsiPassThroughDirect);

// READ(10) of one block with an 8-byte sense area, as the library sends it;
// CDB bytes past CdbLength carry junk that must not reach the device.
template <typename Spt>
void FillRead(Spt& spt) {
  // Zeroing first leaves DataBuffer, DataBufferOffset and SenseInfoOffset empty for each test to
  // set.
  std::memset(&spt, 0, sizeof spt);
  spt.Length = sizeof spt;
  spt.TargetId = 1;
  spt.CdbLength = 10;
  spt.SenseInfoLength = 8;
  spt.DataIn = kScsiIoctlDataIn;
  spt.DataTransferLength = 512;
  // In seconds; Prepare turns it into 150000 ms.
  spt.TimeOutValue = 150;
  const std::uint8_t cdb[16] = {0x28, 0, 0,    0,    0,    0,    0,    0,
                                1,    0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  std::memcpy(spt.Cdb, cdb, sizeof cdb);
}

// The fields after accepted default to zero, so refused cases list only four values.
struct DirectCase {
  const char* name;
  void (*edit)(ScsiPassThroughDirect&);
  std::uint32_t out_size;
  bool accepted;
  // When accepted:
  int direction = 0;
  unsigned dxfer_len = 0;
  unsigned timeout_ms = 0;
  unsigned cmd_len = 0;
  unsigned mx_sb_len = 0;
};

TEST(PrepareTest, DirectRecordBecomesSgIoHeader) {
  // kFull gives room for the structure and all 32 sense bytes; a sense running past the output
  // leaves 5 bytes behind kDirectSense for 32, and kStructure leaves none for the default 8.
  constexpr std::uint32_t kFull = sizeof(DirectRecord);
  // Time-outs come out in milliseconds: 150 s becomes 150000 and 2 s 2000, while 0xFFFFFFFF s,
  // whose product would not fit, is held at UINT_MAX - 1. A transfer of length 0 maps to
  // SG_DXFER_NONE whatever DataIn says.
  const DirectCase cases[] = {
      {"read", [](auto&) {}, kFull, true, SG_DXFER_FROM_DEV, 512, 150000, 10, 8},
      {"write", [](auto& r) { r.DataIn = kScsiIoctlDataOut; }, kFull, true, SG_DXFER_TO_DEV, 512,
       150000, 10, 8},
      {"no data, read direction", [](auto& r) { r.DataTransferLength = 0; }, kFull, true,
       SG_DXFER_NONE, 0, 150000, 10, 8},
      {"no data, write direction",
       [](auto& r) { r.DataTransferLength = 0, r.DataIn = kScsiIoctlDataOut; }, kFull, true,
       SG_DXFER_NONE, 0, 150000, 10, 8},
      {"no data, no direction",
       [](auto& r) { r.DataTransferLength = 0, r.DataIn = kScsiIoctlDataUnspecified; }, kFull, true,
       SG_DXFER_NONE, 0, 150000, 10, 8},
      {"6-byte CDB", [](auto& r) { r.CdbLength = 6; }, kFull, true, SG_DXFER_FROM_DEV, 512, 150000,
       6, 8},
      {"16-byte CDB", [](auto& r) { r.CdbLength = 16; }, kFull, true, SG_DXFER_FROM_DEV, 512,
       150000, 16, 8},
      {"2 s", [](auto& r) { r.TimeOutValue = 2; }, kFull, true, SG_DXFER_FROM_DEV, 512, 2000, 10,
       8},
      {"longest time-out stays a time-out", [](auto& r) { r.TimeOutValue = 0xFFFFFFFF; }, kFull,
       true, SG_DXFER_FROM_DEV, 512, UINT_MAX - 1, 10, 8},
      {"whole sense area", [](auto& r) { r.SenseInfoLength = 32; }, kFull, true, SG_DXFER_FROM_DEV,
       512, 150000, 10, 32},
      {"no sense wanted", [](auto& r) { r.SenseInfoLength = 0, r.SenseInfoOffset = 0; }, kFull,
       true, SG_DXFER_FROM_DEV, 512, 150000, 10, 0},
      {"no sense wanted, output only the structure",
       [](auto& r) { r.SenseInfoLength = 0, r.SenseInfoOffset = 0; }, kStructure, true,
       SG_DXFER_FROM_DEV, 512, 150000, 10, 0},
      // Malformed requests are refused before anything reaches the device.
      {"wrong Length", [](auto& r) { r.Length = kStructure - 1; }, kFull, false},
      {"no CDB", [](auto& r) { r.CdbLength = 0; }, kFull, false},
      {"CDB over 16 bytes", [](auto& r) { r.CdbLength = 17; }, kFull, false},
      {"unknown direction", [](auto& r) { r.DataIn = 3; }, kFull, false},
      {"data without a direction", [](auto& r) { r.DataIn = kScsiIoctlDataUnspecified; }, kFull,
       false},
      {"data without a buffer", [](auto& r) { r.DataBuffer = nullptr; }, kFull, false},
      {"sense over the structure",
       [](auto& r) { r.SenseInfoOffset = offsetof(ScsiPassThroughDirect, Cdb); }, kFull, false},
      // Sense bytes go only where the output buffer has room for all of them.
      {"sense running past the end of the output", [](auto& r) { r.SenseInfoLength = 32; },
       kDirectSense + 5, false},
      {"sense area past the output", [](auto&) {}, kStructure, false},
  };
  // Each case starts from a fresh read record with sense at kDirectSense, and its edit may then
  // overwrite any field, the sense offset included.
  for (const DirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> data(512);
    DirectRecord record;
    FillRead(record.spt);
    record.spt.DataBuffer = data.data();
    record.spt.SenseInfoOffset = kDirectSense;
    c.edit(record.spt);

    Request request;
    // Input and output are the same record, as callers of the direct form pass it.
    ASSERT_EQ(Prepare(Form::kDirect, &record, sizeof record, &record, c.out_size, request),
              c.accepted);
    if (!c.accepted) continue;
    const sg_io_hdr_t& hdr = request.hdr;
    EXPECT_EQ(hdr.interface_id, 'S');
    EXPECT_EQ(hdr.dxfer_direction, c.direction);
    EXPECT_EQ(hdr.dxfer_len, c.dxfer_len);
    // With no data the header carries no buffer even though DataBuffer is still set.
    EXPECT_EQ(hdr.dxferp, c.dxfer_len == 0 ? nullptr : data.data());
    EXPECT_EQ(hdr.timeout, c.timeout_ms);
    EXPECT_EQ(hdr.cmd_len, c.cmd_len);
    EXPECT_EQ(hdr.mx_sb_len, c.mx_sb_len);
    // The CDB goes out from Prepare's own copy, not from the record, which is how bytes past
    // CdbLength are kept from the device.
    ASSERT_EQ(hdr.cmdp, request.cdb.data());
    EXPECT_EQ(hdr.sbp, request.sense.data());
    for (unsigned i = 0; i < request.cdb.size(); ++i) {
      // With CdbLength 10, bytes 0 to 9 match the record and bytes 10 to 15 are zero rather than
      // 0xAA.
      EXPECT_EQ(hdr.cmdp[i], i < c.cmd_len ? record.spt.Cdb[i] : 0) << "CDB byte " << i;
    }
  }
}

TEST(PrepareTest, BuffersMustHoldTheStructure) {
  DirectRecord record;
  std::vector<std::uint8_t> data(512);
  FillRead(record.spt);
  record.spt.DataBuffer = data.data();
  record.spt.SenseInfoOffset = kDirectSense;
  record.spt.SenseInfoLength = 0;  // all of it fits in the structure alone
  Request request;
  // Both buffers exactly the structure's size pass because no sense is asked for; one byte less on
  // either side, or a null buffer, is refused.
  EXPECT_TRUE(Prepare(Form::kDirect, &record, kStructure, &record, kStructure, request));
  EXPECT_FALSE(Prepare(Form::kDirect, &record, kStructure - 1, &record, sizeof record, request));
  EXPECT_FALSE(Prepare(Form::kDirect, &record, sizeof record, &record, kStructure - 1, request));
  EXPECT_FALSE(Prepare(Form::kDirect, nullptr, sizeof record, &record, sizeof record, request));
  EXPECT_FALSE(Prepare(Form::kDirect, &record, sizeof record, nullptr, sizeof record, request));
}

struct BufferedCase {
  const char* name;
  void (*edit)(ScsiPassThrough&);
  std::uint32_t in_size;
  std::uint32_t out_size;
  bool accepted;
  // When accepted:
  int direction = 0;
  bool data_in_output = false;  // else in the input
};

TEST(PrepareTest, BufferedDataLivesBehindTheStructure) {
  constexpr std::uint32_t kFull = sizeof(BufferedRecord);
  // Points the data area at all 192 bytes of BufferedRecord::data.
  auto mode_sense = [](ScsiPassThrough& r) {
    r.DataTransferLength = 192;
    r.DataBufferOffset = kBufferedData;
  };
  // A data-in read needs the output to reach kBufferedData + 192, so kBufferedData + 100 is
  // refused; data out must lie inside the input, so an input of kStructure is refused. Offset 8
  // falls inside the structure, and one near the top of uintptr_t cannot lie inside either buffer.
  // The data-out case asks for no sense because its output is only the structure.
  const BufferedCase cases[] = {
      // As MODE SENSE is sent: only the structure goes in, the whole record comes out.
      {"data in lands in the output", [](auto&) {}, kStructure, kFull, true, SG_DXFER_FROM_DEV,
       true},
      {"data in past the output", [](auto&) {}, kStructure, kBufferedData + 100, false},
      {"data out comes from the input",
       [](auto& r) { r.DataIn = kScsiIoctlDataOut, r.SenseInfoLength = 0; }, kFull, kStructure,
       true, SG_DXFER_TO_DEV, false},
      {"data out missing from the input", [](auto& r) { r.DataIn = kScsiIoctlDataOut; }, kStructure,
       kFull, false},
      {"data over the structure", [](auto& r) { r.DataBufferOffset = 8; }, kFull, kFull, false},
      {"data offset far away", [](auto& r) { r.DataBufferOffset = ~std::uintptr_t{0} - 16; }, kFull,
       kFull, false},
  };
  for (const BufferedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Separate in and out records show which buffer dxferp points into.
    BufferedRecord in{}, out{};
    FillRead(in.spt);
    mode_sense(in.spt);
    in.spt.SenseInfoOffset = kBufferedSense;
    c.edit(in.spt);

    Request request;
    ASSERT_EQ(Prepare(Form::kBuffered, &in, c.in_size, &out, c.out_size, request), c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(request.hdr.dxfer_direction, c.direction);
    EXPECT_EQ(request.hdr.dxfer_len, 192u);
    EXPECT_EQ(request.hdr.dxferp,
              c.data_in_output ? static_cast<void*>(out.data) : static_cast<void*>(in.data));
  }
}

// What the kernel reports for a request.
struct Outcome {
  // Mirrors the sg_io_hdr_t fields the tests fill by hand where the kernel would.
  unsigned char status;
  unsigned short host_status;
  unsigned short driver_status;
  int resid;
  unsigned char sb_len_wr;
};

struct CompleteCase {
  const char* name;
  Outcome outcome;
  bool completed;
  // When completed:
  std::uint8_t scsi_status = 0;
  std::uint32_t moved = 0;
  std::uint8_t sense_length = 0;
  std::uint32_t returned = 0;
};

// A driver_status that on its own still lets the request complete; joined with 0x04 it fails, as
// does 0x06.
constexpr unsigned short kDriverSense = 0x08;

TEST(CompleteTest, OutcomeIsWrittenBackAsWindowsReportsIt) {
  // moved is DataTransferLength minus resid: resid 12 leaves 500, a negative resid leaves 512, and
  // one over 512 leaves 0. returned is kStructure when no sense came back, else the end of the
  // sense bytes written, such as kDirectSense + 18; sense over the 32 offered is cut to 32. A
  // nonzero host_status or the failing driver statuses give no value.
  const CompleteCase cases[] = {
      {"good", {0x00, 0, 0, 0, 0}, true, 0x00, 512, 0, kStructure},
      {"good, short", {0x00, 0, 0, 12, 0}, true, 0x00, 500, 0, kStructure},
      {"check condition with sense",
       {0x02, 0, kDriverSense, 512, 18},
       true,
       0x02,
       0,
       18,
       kDirectSense + 18},
      {"sense longer than offered",
       {0x02, 0, kDriverSense, 512, 40},
       true,
       0x02,
       0,
       32,
       kDirectSense + 32},
      {"busy", {0x08, 0, 0, 512, 0}, true, 0x08, 0, 0, kStructure},
      {"negative residue", {0x00, 0, 0, -5, 0}, true, 0x00, 512, 0, kStructure},
      {"residue over the length", {0x00, 0, 0, 600, 0}, true, 0x00, 0, 0, kStructure},
      // The transport failed: DeviceIoControl fails and the record stays as sent.
      {"time-out", {0x00, 0x03, 0, 512, 0}, false},
      {"device gone", {0x00, 0x01, 0, 512, 0}, false},
      {"driver error", {0x02, 0, 0x04 | kDriverSense, 512, 18}, false},
      {"driver time-out", {0x00, 0, 0x06, 512, 0}, false},
  };
  for (const CompleteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> data(512);
    DirectRecord record;
    FillRead(record.spt);
    record.spt.DataBuffer = data.data();
    // All 32 sense bytes are offered, so sb_len_wr alone decides how many come back.
    record.spt.SenseInfoLength = 32;
    record.spt.SenseInfoOffset = kDirectSense;
    // 0xEE marks sense bytes that nothing has written.
    std::memset(record.sense, 0xEE, sizeof record.sense);
    Request request;
    ASSERT_TRUE(Prepare(Form::kDirect, &record, sizeof record, &record, sizeof record, request));
    // Copy kept to show that a failed completion leaves the record exactly as sent.
    const DirectRecord sent = record;

    request.hdr.status = c.outcome.status;
    request.hdr.host_status = c.outcome.host_status;
    request.hdr.driver_status = c.outcome.driver_status;
    request.hdr.resid = c.outcome.resid;
    request.hdr.sb_len_wr = c.outcome.sb_len_wr;
    // Distinct bytes in the request's sense copy show which positions Complete copies back.
    for (std::size_t i = 0; i < request.sense.size(); ++i) request.sense[i] = 0x70 + i;

    auto returned = Complete(request, &record);
    ASSERT_EQ(returned.has_value(), c.completed);
    if (!c.completed) {
      EXPECT_EQ(std::memcmp(&record, &sent, sizeof record), 0);
      continue;
    }
    EXPECT_EQ(*returned, c.returned);
    EXPECT_EQ(record.spt.ScsiStatus, c.scsi_status);
    EXPECT_EQ(record.spt.DataTransferLength, c.moved);
    EXPECT_EQ(record.spt.SenseInfoLength, c.sense_length);
    for (std::size_t i = 0; i < sizeof record.sense; ++i) {
      EXPECT_EQ(record.sense[i], i < c.sense_length ? 0x70 + i : 0xEE) << "sense byte " << i;
    }
    // The rest of the structure comes back as it was sent.
    EXPECT_EQ(record.spt.Length, sent.spt.Length);
    EXPECT_EQ(record.spt.DataBuffer, sent.spt.DataBuffer);
    EXPECT_EQ(std::memcmp(record.spt.Cdb, sent.spt.Cdb, sizeof record.spt.Cdb), 0);
  }
}

TEST(CompleteTest, SenseStaysInsideTheOutputBuffer) {
  // The caller offers 10 bytes of output behind the structure's sense
  // offset but asks for 32 sense bytes; the bytes after the 10 belong to
  // someone else. The record is refused, and nothing is written.
  DirectRecord record;
  FillRead(record.spt);
  record.spt.DataTransferLength = 0;
  record.spt.SenseInfoLength = 32;
  record.spt.SenseInfoOffset = kDirectSense;
  std::memset(record.sense, 0xEE, sizeof record.sense);
  const DirectRecord sent = record;
  // Ten bytes behind the sense offset but 32 asked for: Prepare refuses instead of shrinking the
  // request.
  const std::uint32_t out_size = kDirectSense + 10;
  Request request;
  EXPECT_FALSE(Prepare(Form::kDirect, &record, sizeof record, &record, out_size, request));
  EXPECT_EQ(std::memcmp(&record, &sent, sizeof record), 0);

  // With room for all 32 the driver gets all 32, and writes back what came.
  ASSERT_TRUE(Prepare(Form::kDirect, &record, sizeof record, &record, sizeof record, request));
  EXPECT_EQ(request.hdr.mx_sb_len, 32);
  request.hdr.status = kScsiStatusCheckCondition;
  request.hdr.driver_status = kDriverSense;
  // The driver wrote 18 of the 32, so only 18 are copied back and SenseInfoLength drops to 18.
  request.hdr.sb_len_wr = 18;
  request.sense.fill(0x70);
  auto returned = Complete(request, &record);
  ASSERT_TRUE(returned.has_value());
  EXPECT_EQ(*returned, kDirectSense + 18);
  EXPECT_EQ(record.spt.SenseInfoLength, 18);
  for (std::size_t i = 0; i < sizeof record.sense; ++i) {
    EXPECT_EQ(record.sense[i], i < 18 ? 0x70 : 0xEE) << "sense byte " << i;
  }
}

TEST(CompleteTest, SeparateOutputGetsTheStructureBack) {
  std::vector<std::uint8_t> data(512);
  DirectRecord in;
  FillRead(in.spt);
  in.spt.DataBuffer = data.data();
  in.spt.SenseInfoOffset = kDirectSense;
  const DirectRecord sent = in;
  // A zeroed separate output shows which fields Complete fills in.
  DirectRecord out{};
  Request request;
  ASSERT_TRUE(Prepare(Form::kDirect, &in, sizeof in, &out, sizeof out, request));
  // resid 0 means all 512 bytes moved.
  request.hdr.resid = 0;
  ASSERT_TRUE(Complete(request, &out).has_value());

  EXPECT_EQ(std::memcmp(&in, &sent, sizeof in), 0);  // the input is only read
  EXPECT_EQ(out.spt.Length, sent.spt.Length);
  EXPECT_EQ(out.spt.CdbLength, 10);
  EXPECT_EQ(out.spt.DataTransferLength, 512u);
  EXPECT_EQ(std::memcmp(out.spt.Cdb, sent.spt.Cdb, sizeof out.spt.Cdb), 0);
}

TEST(CompleteTest, BufferedReadCountsTheDataItReturns) {
  BufferedRecord record{};
  FillRead(record.spt);
  record.spt.CdbLength = 6;
  record.spt.SenseInfoLength = 24;
  record.spt.SenseInfoOffset = kBufferedSense;
  record.spt.DataTransferLength = 192;
  record.spt.DataBufferOffset = kBufferedData;
  Request request;
  // Only the structure goes in and the whole record comes out, as for MODE SENSE.
  ASSERT_TRUE(Prepare(Form::kBuffered, &record, kStructure, &record, sizeof record, request));
  // 192 asked for with 92 left over means 100 moved, so the returned count reaches to the end of
  // that data, kBufferedData + 100.
  request.hdr.resid = 92;

  auto returned = Complete(request, &record);
  ASSERT_TRUE(returned.has_value());
  EXPECT_EQ(record.spt.DataTransferLength, 100u);
  EXPECT_EQ(*returned, kBufferedData + 100);
}

}  // namespace
}  // namespace platform::sg
