/*
 * Tests drive C: as it is mapped onto a folder on Linux. DriveCBase chooses the base folder, and
 * EnsureDriveCFolder and PrivateDriveC create lockpad/drive_c under it with mode 0700. The tests
 * expect bases open to other writers, folders of other owners, symbolic links in the path, and
 * FIFOs or links planted at the exchange files all to be refused. Helpers read modes and contents
 * straight from the file system, write through the drive's C-style calls, and run an open that
 * might block in a forked child under an alarm. Tests needing a private base share a fixture that
 * makes a fresh temporary folder 0700 first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "linux/private_drive_c.h"
#include "platform/machine.h"
#include "support/sim_fixture.h"
#include "sysfs_tree.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using lockpad_test::TempFolder;

// Gives the permission, setuid, setgid and sticky bits of the path itself, since lstat does not
// follow a link. A failed lstat is recorded as a test failure and yields 0 from the zeroed struct.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Reads the whole file as bytes; a file that does not open gives an empty string rather than a
// failure.
std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied before setenv runs, because the pointer getenv returned need not
  // survive a change to the environment. A null value unsets the variable instead of setting it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Puts back exactly the state seen at construction: the old value if there was one, otherwise no
  // variable at all. Only the name pointer is kept, so the name must outlive the object.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// True only when the open, a write of the full length and the close all succeed. The close runs
// even after a short write, so the stream is not left open.
bool Write(DriveC& drive, const char* path, const std::string& text) {
  CFile* file = drive.FOpen(path, "wb");
  if (file == nullptr) return false;
  bool written = drive.FWrite(text.data(), text.size(), file) == text.size();
  return drive.FClose(file) == 0 && written;
}

// With XDG_RUNTIME_DIR pointing at a folder made 0700, the native machine keeps drive C: under
// <runtime>/lockpad/drive_c. The folder is made 0700 because a runtime dir open to others is
// passed over, as the next test shows.
TEST(NativeDriveCTest, LivesInAPrivateFolderOfTheRuntimeDir) {
  TempFolder runtime;
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto machine = MakeNativeMachine();
  // Nothing is made before drive C: is used.
  EXPECT_FALSE(fs::exists(runtime.path() / "lockpad"));

  // The Windows path C:\xferlink.bin maps to a file of the same name in drive_c; the lockpad
  // folders first appear on this write.
  ASSERT_TRUE(Write(machine->drive_c(), "C:\\xferlink.bin", "sector"));
  const fs::path folder = runtime.path() / "lockpad" / "drive_c";
  EXPECT_EQ(Contents(folder / "xferlink.bin"), "sector");
  EXPECT_EQ(ModeOf(runtime.path() / "lockpad"), 0700u);
  EXPECT_EQ(ModeOf(folder), 0700u);
}

// The runtime dir is chosen when it is absolute, exists and is private. Otherwise an absolute
// cache home is used, otherwise <home>/.cache, and with nothing usable there is no base. For
// example, runtime "run" (relative) with cache "/cache" gives /cache, and cache "cache" with home
// "/home/u" gives /home/u/.cache.
TEST(DriveCBaseTest, RuntimeDirWhenPrivateElseCache) {
  TempFolder runtime, open_runtime;
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open_runtime.path().c_str(), 0755), 0);
  const std::string runtime_dir = runtime.path().string();
  const std::string open_dir = open_runtime.path().string();
  // A path inside the private runtime folder that is never created, for the case of a runtime dir
  // that does not exist.
  const std::string missing = (runtime.path() / "missing").string();

  struct Case {
    const char* name;
    UserFolders folders;
    std::optional<fs::path> base;
  } cases[] = {
      {"runtime dir", {runtime_dir, "/cache", "/home/u"}, runtime.path()},
      {"no runtime dir", {"", "/cache", "/home/u"}, fs::path("/cache")},
      {"runtime dir open to others", {open_dir, "/cache", "/home/u"}, fs::path("/cache")},
      {"runtime dir missing", {missing, "/cache", "/home/u"}, fs::path("/cache")},
      {"runtime dir relative", {"run", "/cache", "/home/u"}, fs::path("/cache")},
      {"no cache home", {"", "", "/home/u"}, fs::path("/home/u/.cache")},
      {"relative cache home", {"", "cache", "/home/u"}, fs::path("/home/u/.cache")},
      {"nothing", {"", "", ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DriveCBase(c.folders), c.base) << c.name;
  }
}

// Each test gets a fresh temporary base made 0700, so the refusal of a base open to others applies
// only where a test loosens it. Lockpad() is the lockpad folder the drive keeps under that base.
class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::chmod(base_.path().c_str(), 0700), 0); }
  fs::path Lockpad() const { return base_.path() / "lockpad"; }

  TempFolder base_;
};

// The base itself, home/.cache, does not exist yet. The drive is expected to create every missing
// level, and the base it creates also ends up 0700.
TEST_F(PrivateFolderTest, MissingCacheFoldersAreMadePrivate) {
  const fs::path cache = base_.path() / "home" / ".cache";
  PrivateDriveC drive(cache);
  ASSERT_TRUE(Write(drive, "C:\\xferlink.txt", "path"));
  EXPECT_EQ(Contents(cache / "lockpad" / "drive_c" / "xferlink.txt"), "path");
  EXPECT_EQ(ModeOf(cache), 0700u);
  EXPECT_EQ(ModeOf(cache / "lockpad" / "drive_c"), 0700u);
}

// Folders that already exist with looser modes are tightened to 0700 rather than refused.
TEST_F(PrivateFolderTest, LooseModesAreTightened) {
  fs::create_directories(Lockpad() / "drive_c");
  ASSERT_EQ(::chmod(Lockpad().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((Lockpad() / "drive_c").c_str(), 0777), 0);
  ASSERT_TRUE(EnsureDriveCFolder(base_.path()));
  EXPECT_EQ(ModeOf(Lockpad()), 0700u);
  EXPECT_EQ(ModeOf(Lockpad() / "drive_c"), 0700u);
}

// A directory symlink at either level would send files into another folder. Both open and remove
// must fail, and nothing may land in elsewhere.
TEST_F(PrivateFolderTest, SymbolicLinksAreRefused) {
  TempFolder elsewhere;
  struct Case {
    const char* name;
    fs::path link;
  } cases[] = {{"lockpad", Lockpad()}, {"drive_c", Lockpad() / "drive_c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lockpad is cleared first in each case so the link planted by the previous case is gone.
    fs::remove_all(Lockpad());
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(elsewhere.path(), c.link);

    PrivateDriveC drive(base_.path());
    EXPECT_EQ(drive.FOpen("C:\\xferlink.bin", "wb"), nullptr);
    EXPECT_FALSE(drive.Remove("C:\\xferlink.bin"));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  }
}

// With the base at 0777, EnsureDriveCFolder must fail before creating anything beneath it.
TEST_F(PrivateFolderTest, BaseOpenToOtherWritersIsRefused) {
  ASSERT_EQ(::chmod(base_.path().c_str(), 0777), 0);
  EXPECT_FALSE(EnsureDriveCFolder(base_.path()));
  EXPECT_FALSE(fs::exists(Lockpad()));
}

// Giving a folder to another uid needs root, so the test skips otherwise. First only drive_c is
// given away, then lockpad as well, then a base owned by the other uid is tried; each call must
// fail.
TEST_F(PrivateFolderTest, FoldersOfOtherUsersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  fs::create_directories(Lockpad() / "drive_c");
  ASSERT_EQ(::chown((Lockpad() / "drive_c").c_str(), 54321, 54321), 0);
  EXPECT_FALSE(EnsureDriveCFolder(base_.path()));
  ASSERT_EQ(::chown(Lockpad().c_str(), 54321, 54321), 0);
  EXPECT_FALSE(EnsureDriveCFolder(base_.path()));
  // And a base that belongs to someone else.
  TempFolder foreign;
  ASSERT_EQ(::chmod(foreign.path().c_str(), 0700), 0);
  ASSERT_EQ(::chown(foreign.path().c_str(), 54321, 54321), 0);
  EXPECT_FALSE(EnsureDriveCFolder(foreign.path()));
}

// After a first open the folders are not walked again for every file, but
// what has become of drive_c since is still seen: gone, it is made again
// private; loosened, tightened; a link in its place, refused.
TEST_F(PrivateFolderTest, ChangesAfterTheFirstOpenAreStillSeen) {
  const fs::path drive_c = Lockpad() / "drive_c";
  TempFolder elsewhere;
  // Each change runs between two writes through the same drive object; opens says whether the
  // second write must succeed.
  struct Case {
    const char* name;
    std::function<void()> change;
    bool opens;
  } cases[] = {
      {"removed", [&] { fs::remove_all(drive_c); }, true},
      {"lockpad removed", [&] { fs::remove_all(Lockpad()); }, true},
      {"opened to others", [&] { ASSERT_EQ(::chmod(drive_c.c_str(), 0777), 0); }, true},
      {"a link to another folder",
       [&] {
         fs::remove_all(drive_c);
         fs::create_directory_symlink(elsewhere.path(), drive_c);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new lockpad and a new drive object per case keep what one case's drive remembered from
    // carrying into the next.
    fs::remove_all(Lockpad());
    PrivateDriveC drive(base_.path());
    ASSERT_TRUE(Write(drive, "C:\\xferlink.bin", "first"));
    c.change();
    // A change the drive can repair must leave both folders 0700 and the new text written. A
    // planted link must make the write fail, and the linked folder must stay empty in every case.
    EXPECT_EQ(Write(drive, "C:\\xferlink.bin", "second"), c.opens);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    if (c.opens) {
      EXPECT_EQ(ModeOf(Lockpad()), 0700u);
      EXPECT_EQ(ModeOf(drive_c), 0700u);
      EXPECT_EQ(Contents(drive_c / "xferlink.bin"), "second");
    }
  }
}

// With no base, which DriveCBase gives when no folder is usable, every open and every removal
// fails.
TEST(PrivateDriveCTest, WithoutABaseNothingOpens) {
  PrivateDriveC drive(std::nullopt);
  EXPECT_EQ(drive.FOpen("C:\\xferlink.bin", "wb"), nullptr);
  EXPECT_FALSE(drive.Remove("C:\\xferlink.bin"));
}

// What a hostile user may plant at an exchange file of drive C:.
enum class Planted { kFifo, kHardLink, kSymbolicLink };

// Label for SCOPED_TRACE; the final return covers a value outside the three enumerators.
const char* NameOf(Planted planted) {
  switch (planted) {
    case Planted::kFifo:
      return "FIFO";
    case Planted::kHardLink:
      return "hard link";
    case Planted::kSymbolicLink:
      return "symbolic link";
  }
  return "?";
}

// Plants `planted` at `at`; a link leads to `victim`, which holds text.
void Plant(Planted planted, const fs::path& at, const fs::path& victim) {
  // Parent folders are created so planting works before the drive has made drive_c. The victim is
  // rewritten with known text each time, so a later check shows whether an open truncated or wrote
  // through a link. An ASSERT here only returns from Plant, which is why the caller wraps it in
  // ASSERT_NO_FATAL_FAILURE.
  fs::create_directories(at.parent_path());
  std::ofstream(victim, std::ios::binary) << "not to be touched";
  switch (planted) {
    case Planted::kFifo:
      // An open of a FIFO without O_NONBLOCK waits for the other end, which is the hang
      // OpenInChild's alarm catches.
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
      break;
    case Planted::kHardLink:
      fs::create_hard_link(victim, at);
      break;
    case Planted::kSymbolicLink:
      fs::create_symlink(victim, at);
      break;
  }
}

// Opens in a child process that an alarm ends, so that an open that blocks
// fails the test instead of hanging it. What the child saw: "refused",
// "opened", or "hung".
std::string OpenInChild(DriveC& drive, const char* path, const char* mode) {
  // Forking keeps any hang inside the child. The child exits 0 when the open is refused, and 1
  // after it has written one byte and closed. _exit skips the test framework's exit handlers and
  // buffered output in the child.
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(2);
    CFile* file = drive.FOpen(path, mode);
    if (file == nullptr) ::_exit(0);
    // Whatever an opened stream would write goes in, as a caller would.
    drive.FWrite("x", 1, file);
    drive.FClose(file);
    ::_exit(1);
  }
  int status = 0;
  // waitpid blocks until the child ends. SIGALRM means the open never returned; any other signal,
  // or an end that is neither a signal nor an exit, is reported as "died".
  if (child < 0 || ::waitpid(child, &status, 0) != child) return "no child";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "hung";
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "refused" : "opened";
  return "died";
}

// Each exchange file, each kind of planted file, each mode the programs
// open them in, on real Linux and on the simulated machine: the open is
// refused at once, and the file behind a link keeps its content.
TEST_F(PrivateFolderTest, FilesPlantedAtTheExchangeFilesAreRefusedWithoutWaiting) {
  // 3 names × 3 kinds × 6 modes on 2 machines gives 108 opens, each in its own child. One name
  // uses a lowercase drive letter.
  const char* const names[] = {"C:\\xferlink.txt", "C:\\xferlink.bin", "c:\\xferlink98.bin"};
  const char* const modes[] = {"w", "wb", "rb", "r", "r+b", "ab"};
  const Planted kinds[] = {Planted::kFifo, Planted::kHardLink, Planted::kSymbolicLink};

  PrivateDriveC real(base_.path());
  // The simulated machine keeps its drive files in drive_c_folder, so planting there reaches its
  // drive just as the lockpad folder reaches the real one.
  testing_support::SimWorld simulated(nlohmann::json::object());
  struct Machine {
    const char* name;
    DriveC& drive;
    fs::path folder;
  } machines[] = {{"real", real, Lockpad() / "drive_c"},
                  {"simulated", simulated->drive_c(), simulated->drive_c_folder()}};
  const fs::path victim = base_.path() / "victim";

  for (const Machine& machine : machines) {
    for (const char* name : names) {
      // DriveCFileName maps the Windows path to the bare file name in the folder; the test relies
      // on each listed name mapping.
      std::string file_name = *DriveCFileName(name);
      for (Planted kind : kinds) {
        for (const char* mode : modes) {
          SCOPED_TRACE(testing::Message() << machine.name << " " << name << " " << NameOf(kind)
                                          << " \"" << mode << "\"");
          const fs::path at = machine.folder / file_name;
          ASSERT_NO_FATAL_FAILURE(Plant(kind, at, victim));
          // The check on the victim right after shows that even "w" and "ab" neither truncated nor
          // appended through a link.
          EXPECT_EQ(OpenInChild(machine.drive, name, mode), "refused");
          EXPECT_EQ(Contents(victim), "not to be touched");
          // The planted file goes as any other would.
          EXPECT_TRUE(machine.drive.Remove(name));
          EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
        }
      }
    }
  }
}

// The checks against planted files must not stop ordinary use. A second "wb" write truncates the
// longer old text, and a read asking for 8 bytes returns the 3 that are there.
TEST_F(PrivateFolderTest, APlainFileIsStillTruncatedAndWritten) {
  PrivateDriveC drive(base_.path());
  ASSERT_TRUE(Write(drive, "C:\\xferlink.txt", "a longer old content"));
  ASSERT_TRUE(Write(drive, "C:\\xferlink.txt", "new"));
  EXPECT_EQ(Contents(Lockpad() / "drive_c" / "xferlink.txt"), "new");
  // The stream blocks as any other once open: a read gives all there is.
  CFile* file = drive.FOpen("C:\\xferlink.txt", "rb");
  ASSERT_NE(file, nullptr);
  char bytes[8] = {};
  EXPECT_EQ(drive.FRead(bytes, sizeof bytes, file), 3u);
  EXPECT_EQ(drive.FClose(file), 0);
}

}  // namespace
}  // namespace platform
