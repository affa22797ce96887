// libgsf, the compound-file library the MSG writer builds its files with,
// loaded by the first compound file made rather than when a program starts:
// the library and the twelve it needs (GLib's object system among them) cost
// every process of ours about 2 ms of processor time and 150 page faults of
// loading, and only a save to MSG writes a compound file. The table holds
// the functions CompoundFileWriter calls, typed from the library's own
// headers.
#pragma once

#include <string>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

namespace pst::writer {

// The file name the dynamic loader is asked for (libgsf 1.14).
inline constexpr const char* kCompoundFileLibraryFile = "libgsf-1.so.114";

struct CompoundFileLibrary {
    decltype(&::gsf_init) init;
    decltype(&::gsf_output_error) output_error;
    decltype(&::gsf_output_write) output_write;
    decltype(&::gsf_output_close) output_close;
    decltype(&::gsf_output_is_closed) output_is_closed;
    decltype(&::gsf_output_size) output_size;
    decltype(&::gsf_output_memory_new) output_memory_new;
    decltype(&::gsf_output_memory_get_bytes) output_memory_get_bytes;
    decltype(&::gsf_output_stdio_new_FILE) output_stdio_new_file;
    decltype(&::gsf_outfile_new_child) outfile_new_child;
    decltype(&::gsf_outfile_msole_new_full) outfile_msole_new_full;
    decltype(&::gsf_outfile_msole_set_class_id) outfile_msole_set_class_id;
    // GLib's, reached through the library, which needs it.
    decltype(&::g_object_unref) object_unref;
};

// The process's libgsf, initialised: loaded at the first call and kept to
// the end of the process. Null when it cannot be loaded, with error naming
// the library and the loader's reason; the next call tries again.
const CompoundFileLibrary* LoadCompoundFileLibrary(std::string& error);

}  // namespace pst::writer
