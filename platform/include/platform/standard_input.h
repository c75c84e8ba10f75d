// The process's standard input, line by line.
#pragma once

namespace platform {

class StandardInput {
 public:
  virtual ~StandardInput() = default;

  // As fgets on stdin: reads up to size - 1 characters, stopping after a line
  // end, and ends them with a NUL. False at the end of the input, and at once
  // for a process without standard input.
  virtual bool ReadLine(char* buffer, int size) = 0;
};

}  // namespace platform
