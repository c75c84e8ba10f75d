// Files in the root of drive C:, where the exchange files live. Paths are
// given in Windows form ("C:\xferlink.bin"); each backend maps them to its own
// place. Streams behave as the C runtime's: mode "w" or "r" is text (a "\n" is
// CR LF in the file on every machine), "wb", "rb", "r+b", "ab" are binary.
#pragma once

#include <cstddef>

namespace platform {

class CFile;  // an open stream, owned by the backend

class DriveC {
 public:
  virtual ~DriveC() = default;

  // Null when the file cannot be opened. Streams are shared with other
  // readers and writers.
  virtual CFile* FOpen(const char* path, const char* mode) = 0;
  virtual std::size_t FWrite(const void* data, std::size_t size, CFile* file) = 0;
  virtual std::size_t FRead(void* data, std::size_t size, CFile* file) = 0;
  // 0 on success, as fclose.
  virtual int FClose(CFile* file) = 0;
  // DeleteFile / Kill: false when the file was not there or could not go.
  virtual bool Remove(const char* path) = 0;
};

}  // namespace platform
