// What the Linux programs tell a user whose call the system refused: a line
// that names the node or file and what gives access to it, and nothing for a
// failure that is not a refusal.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"

namespace platform {
namespace {

OsError Errno(int code, std::string subject) {
  return OsError{OsError::Kind::kErrno, code, std::move(subject)};
}

TEST(RefusalAdviceTest, NamesTheNodeAndWhatGivesAccess) {
  struct Case {
    OsError error;
    std::string begins;
    std::string holds;
  };
  const Case cases[] = {
      {Errno(EACCES, "/dev/sg-absent-for-test"),
       "No access to /dev/sg-absent-for-test: ", "udev rule (60-lockpad.rules)"},
      // A block node the sg driver serves no generic node for: the command
      // can only go through one, so the driver is named too.
      {Errno(EPERM, "/dev/sd-absent-for-test"),
       "The kernel refused the disk's vendor command on /dev/sd-absent-for-test: ", "modprobe sg"},
      {Errno(EACCES, "/sys/class/scsi_host/host3/scan"), "Only root may ask the kernel to rescan",
       "run the rescan as root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.subject);
    EXPECT_TRUE(IsRefusal(c.error));
    std::string advice = RefusalAdvice(c.error);
    EXPECT_EQ(advice.rfind(c.begins, 0), 0u) << advice;
    EXPECT_NE(advice.find(c.holds), std::string::npos) << advice;
    EXPECT_EQ(advice.find('\n'), std::string::npos) << advice;
  }
}

TEST(RefusalAdviceTest, NothingForOtherFailures) {
  const OsError cases[] = {
      Errno(ENOENT, "/dev/sg2"),
      Errno(EIO, "/dev/sg2"),
      Errno(ETIMEDOUT, "/dev/sdb"),
      Errno(EBUSY, "/dev/sdb"),
      // The user's own file: the reason says it all.
      Errno(EACCES, "/run/user/1000/lockpad/drive_c/xferlink.bin"),
      OsError{},
      // Windows explains its own refusals.
      OsError{OsError::Kind::kWindows, 5, "\\\\.\\PhysicalDrive1"},
  };
  for (const OsError& error : cases) {
    SCOPED_TRACE(Describe(error));
    EXPECT_EQ(RefusalAdvice(error), "");
  }
  EXPECT_FALSE(IsRefusal(Errno(ENOENT, "/dev/sg2")));
  EXPECT_TRUE(IsRefusal(OsError{OsError::Kind::kWindows, 5, ""}));
}

}  // namespace
}  // namespace platform
