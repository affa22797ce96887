/*
 * Loads the compound-file library once per process, binds each function the writer uses by name,
 * and calls the library's initialiser before handing out the table. A mutex lets concurrent first
 * calls load it only once. A failed load caches nothing, so a later call tries again.
 */
#include "writer/compound_file_library.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "platform/library_symbols.h"

namespace pst::writer {
namespace {

std::unique_ptr<CompoundFileLibrary> BindCompoundFileLibrary(void* handle, std::string& missing) {
    auto table = std::make_unique<CompoundFileLibrary>();
    CompoundFileLibrary& t = *table;
    BindLibrarySymbol(handle, "gsf_init", t.init, missing);
    BindLibrarySymbol(handle, "gsf_output_error", t.output_error, missing);
    BindLibrarySymbol(handle, "gsf_output_write", t.output_write, missing);
    BindLibrarySymbol(handle, "gsf_output_close", t.output_close, missing);
    BindLibrarySymbol(handle, "gsf_output_is_closed", t.output_is_closed, missing);
    BindLibrarySymbol(handle, "gsf_output_size", t.output_size, missing);
    BindLibrarySymbol(handle, "gsf_output_memory_new", t.output_memory_new, missing);
    BindLibrarySymbol(handle, "gsf_output_memory_get_bytes", t.output_memory_get_bytes, missing);
    BindLibrarySymbol(handle, "gsf_output_stdio_new_FILE", t.output_stdio_new_file, missing);
    BindLibrarySymbol(handle, "gsf_outfile_new_child", t.outfile_new_child, missing);
    BindLibrarySymbol(handle, "gsf_outfile_msole_new_full", t.outfile_msole_new_full, missing);
    BindLibrarySymbol(handle, "gsf_outfile_msole_set_class_id", t.outfile_msole_set_class_id, missing);
    BindLibrarySymbol(handle, "g_object_unref", t.object_unref, missing);
    // Any name that BindLibrarySymbol left in missing makes the whole table unusable.
    if (!missing.empty()) return nullptr;
    return table;
}

}  // namespace

const CompoundFileLibrary* LoadCompoundFileLibrary(std::string& error) {
    static std::mutex mutex;
    // Made once and never freed: the writers of the process use it to its end.
    static const CompoundFileLibrary* loaded = nullptr;
    std::lock_guard lock(mutex);
    // Later calls get the same table.
    if (loaded != nullptr) return loaded;
    std::string reason;
    void* handle = OpenLibrary(kCompoundFileLibraryFile, reason);
    if (handle == nullptr) {
        error = std::string("cannot load the compound-file library ") + kCompoundFileLibraryFile + ": " + reason;
        return nullptr;
    }
    std::string missing;
    std::unique_ptr<CompoundFileLibrary> table = BindCompoundFileLibrary(handle, missing);
    if (!table) {
        ::dlclose(handle);
        error = std::string("the compound-file library ") + kCompoundFileLibraryFile + " lacks " + missing;
        return nullptr;
    }
    // The initialiser runs once, before any caller can see the table.
    table->init();
    loaded = table.release();
    return loaded;
}

}  // namespace pst::writer
