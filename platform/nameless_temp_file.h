// A temporary file that has no name: it lives as long as its descriptor, so
// nothing is left behind however the process ends. The indexes and block
// stores that outgrow memory keep their overflow in such files.
#pragma once

namespace pst {

// Opens a new, empty file of the system temporary folder (SystemTempFolder)
// for reading and writing, close-on-exec, mode 0600. Where the file system
// has no nameless files, a fresh file of the program's own name pattern is
// made and removed at once. Returns the descriptor, or -1 with errno set
// when no file can be made.
int OpenNamelessTempFile();

}  // namespace pst
