#pragma once

#include <string>
#include <string_view>

// Standard output of a run. What a command prints is what it is for: a
// write that fails (a full disk, a pipe whose reader has gone) is kept, said
// once on standard error with the system's reason, and a run that did all
// else ends with its own status for it.
namespace cli_output {

// A line of the command's output (without its line end), gathered and
// written in large pieces.
void line(std::string_view text);
// A line said as it happens (a relayed file's line is the only place its
// numbered name is said): written at once, and once standard output has
// failed, given on standard error in its place so that it is not lost.
void lineNow(std::string_view text);
// Text as it is (the help), gathered like lines.
void text(std::string_view text);
// Writes what is gathered; false when any output was lost.
bool flush();
// The errno of the first write that failed; 0 when all went out.
int lostError();
// Says the loss on standard error with the command's name, unless there
// was none or it was said already.
void sayLoss();

}  // namespace cli_output
