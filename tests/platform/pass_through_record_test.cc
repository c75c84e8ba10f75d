// One table of pass-through records, judged by every machine that carries
// them: the record decoder itself, the simulated disk, and (on Linux) the
// translation to SG_IO. A record one machine accepts and another refuses, or
// an outcome written back differently, would make a program behave one way
// in the tests and another on a real disk.
#include "platform/pass_through_record.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/sim_fixture.h"

#ifdef __linux__
#include "linux/sg_translate.h"
#endif

namespace {

namespace pt = platform::pass_through;
using testing_support::FlashPath;
using testing_support::SimWorld;
using testing_support::ThreeDiskWorld;

// Either form, laid out as callers lay it out: the structure, the sense area
// and (buffered form) the data area behind it.
struct Buffers {
  platform::ScsiPassThroughDirect spt;  // same layout as ScsiPassThrough
  std::uint32_t filler;
  std::uint8_t sense[32];
  std::uint8_t data[512];
};
constexpr std::uint32_t kStructure = pt::kStructureSize;
constexpr std::uint32_t kSense = offsetof(Buffers, sense);
constexpr std::uint32_t kData = offsetof(Buffers, data);
constexpr std::uint32_t kFull = sizeof(Buffers);

struct RecordCase {
  const char* name;
  pt::Form form;
  void (*edit)(platform::ScsiPassThroughDirect&);
  std::uint32_t in_size;
  std::uint32_t out_size;
  bool accepted;
};

void NoEdit(platform::ScsiPassThroughDirect&) {}

// The buffered form keeps its data offset where the direct form has its pointer.
void SetDataOffset(platform::ScsiPassThroughDirect& spt, std::uintptr_t offset) {
  std::memcpy(
      reinterpret_cast<std::uint8_t*>(&spt) + offsetof(platform::ScsiPassThrough, DataBufferOffset),
      &offset, sizeof offset);
}

const RecordCase kCases[] = {
    {"direct read", pt::Form::kDirect, NoEdit, kFull, kFull, true},
    {"buffered read", pt::Form::kBuffered, NoEdit, kStructure, kFull, true},
    {"unknown opcode, sense back", pt::Form::kDirect,
     [](auto& r) { r.Cdb[0] = 0xFF, r.DataTransferLength = 0; }, kFull, kFull, true},
    {"no data, no direction", pt::Form::kDirect,
     [](auto& r) { r.Cdb[0] = 0x00, r.DataTransferLength = 0, r.DataIn = 2; }, kFull, kFull, true},
    {"structure only, no sense wanted", pt::Form::kDirect, [](auto& r) { r.SenseInfoLength = 0; },
     kStructure, kStructure, true},
    // Malformed: refused before anything reaches the disk.
    {"wrong Length", pt::Form::kDirect, [](auto& r) { r.Length = 40; }, kFull, kFull, false},
    {"no CDB", pt::Form::kDirect, [](auto& r) { r.CdbLength = 0; }, kFull, kFull, false},
    {"CDB over 16 bytes", pt::Form::kDirect, [](auto& r) { r.CdbLength = 17; }, kFull, kFull,
     false},
    {"unknown direction", pt::Form::kDirect, [](auto& r) { r.DataIn = 3; }, kFull, kFull, false},
    {"input shorter than the structure", pt::Form::kDirect, NoEdit, kStructure - 1, kFull, false},
    {"output shorter than the structure", pt::Form::kDirect, NoEdit, kFull, kStructure - 1, false},
    {"direct data without a buffer", pt::Form::kDirect, [](auto& r) { r.DataBuffer = nullptr; },
     kFull, kFull, false},
    {"buffered data past the output", pt::Form::kBuffered, NoEdit, kStructure, kData + 100, false},
    {"buffered data over the structure", pt::Form::kBuffered, [](auto& r) { SetDataOffset(r, 8); },
     kFull, kFull, false},
    // The three cases the machines once answered differently.
    {"direct data without a direction", pt::Form::kDirect, [](auto& r) { r.DataIn = 2; }, kFull,
     kFull, false},
    {"buffered data without a direction", pt::Form::kBuffered, [](auto& r) { r.DataIn = 2; }, kFull,
     kFull, false},
    {"direct sense over the structure", pt::Form::kDirect, [](auto& r) { r.SenseInfoOffset = 8; },
     kFull, kFull, false},
    {"buffered sense over the structure", pt::Form::kBuffered,
     [](auto& r) { r.SenseInfoOffset = 8; }, kStructure, kFull, false},
    {"sense running past the output", pt::Form::kDirect, [](auto& r) { r.SenseInfoLength = 32; },
     kFull, kSense + 5, false},
    {"sense wholly past the output", pt::Form::kBuffered, NoEdit, kStructure, kSense, false},
};

class PassThroughRecordTest : public ::testing::TestWithParam<RecordCase> {
 protected:
  PassThroughRecordTest() : world_(ThreeDiskWorld()) {}

  // READ(10) of block 0 with an 18-byte sense area, then the case's edits.
  void Fill(Buffers& b, std::vector<std::uint8_t>& direct_data) {
    std::memset(&b, 0, sizeof b);
    std::memset(b.sense, 0xEE, sizeof b.sense);
    b.spt.Length = sizeof b.spt;
    b.spt.TargetId = 1;
    b.spt.CdbLength = 10;
    b.spt.SenseInfoLength = 18;
    b.spt.SenseInfoOffset = kSense;
    b.spt.DataIn = platform::kScsiIoctlDataIn;
    b.spt.DataTransferLength = 512;
    b.spt.TimeOutValue = 150;
    const std::uint8_t read10[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    std::memcpy(b.spt.Cdb, read10, sizeof read10);
    if (GetParam().form == pt::Form::kDirect) {
      b.spt.DataBuffer = direct_data.data();
    } else {
      SetDataOffset(b.spt, kData);
    }
    GetParam().edit(b.spt);
  }

  static std::uint32_t Code(pt::Form form) {
    return form == pt::Form::kDirect ? platform::kIoctlScsiPassThroughDirect
                                     : platform::kIoctlScsiPassThrough;
  }

  SimWorld world_;
};

TEST_P(PassThroughRecordTest, EveryMachineJudgesTheRecordAlike) {
  const RecordCase& c = GetParam();
  std::vector<std::uint8_t> data(512, 0);
  Buffers sent;
  Fill(sent, data);

  Buffers codec_copy = sent;
  EXPECT_EQ(pt::Decode(c.form, &codec_copy, c.in_size, &codec_copy, c.out_size).has_value(),
            c.accepted);

  // The simulated disk.
  auto handle = platform::CreateFileA(
      FlashPath().c_str(), platform::kGenericRead | platform::kGenericWrite,
      platform::kFileShareRead | platform::kFileShareWrite, nullptr, platform::kOpenExisting, 0, 0);
  ASSERT_NE(handle, platform::kInvalidHandle);
  Buffers simulated = sent;
  std::uint32_t sim_returned = 0;
  bool sim_sent = platform::DeviceIoControl(handle, Code(c.form), &simulated, c.in_size, &simulated,
                                            c.out_size, &sim_returned, nullptr);
  EXPECT_EQ(sim_sent, c.accepted);
  platform::CloseHandle(handle);
  if (!c.accepted) {
    EXPECT_EQ(std::memcmp(&simulated, &sent, sizeof sent), 0);  // nothing written
    return;
  }

#ifdef __linux__
  // SG_IO, with the kernel reporting what the simulated disk did.
  Buffers linux_copy = sent;
  platform::sg::Request request;
  ASSERT_TRUE(
      platform::sg::Prepare(c.form, &linux_copy, c.in_size, &linux_copy, c.out_size, request));
  EXPECT_EQ(request.hdr.dxfer_len, sent.spt.DataTransferLength);
  request.hdr.status = simulated.spt.ScsiStatus;
  request.hdr.resid =
      static_cast<int>(sent.spt.DataTransferLength - simulated.spt.DataTransferLength);
  request.hdr.sb_len_wr = simulated.spt.SenseInfoLength;
  std::memcpy(request.sense.data(), simulated.sense, simulated.spt.SenseInfoLength);
  if (c.form == pt::Form::kBuffered) std::memcpy(linux_copy.data, simulated.data, 512);
  auto linux_returned = platform::sg::Complete(request, &linux_copy);
  ASSERT_TRUE(linux_returned.has_value());
  EXPECT_EQ(*linux_returned, sim_returned);
  EXPECT_EQ(std::memcmp(&linux_copy, &simulated, sizeof simulated), 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Records, PassThroughRecordTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

}  // namespace
