#pragma once

namespace platform {

// Standard output written out whole: 0, or the system's reason it was not
// (a full disk, a pipe whose reader has gone). A program whose output is what
// it is for says that reason and does not end as a success.
int flushStandardOutput();

// "PROGRAM: cannot write to standard output: REASON" on standard error.
void sayStandardOutputLost(const char* program, int error);

}  // namespace platform
