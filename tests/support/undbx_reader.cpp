#include "support/undbx_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/run_program.h"

namespace pst::testing {

UndbxResult ExtractWithUndbx(const std::filesystem::path& store, const std::filesystem::path& out) {
    UndbxResult result;
    std::filesystem::create_directories(out);
    // Verbosity 1: errors and the summary only.
    const ProgramRun run = RunProgram({"undbx", "-v", "1", store.string(), out.string()});
    result.log = run.out + run.err;
    result.ran = run.exit_code == 0;
    std::error_code ec;
    for (const auto& folder : std::filesystem::directory_iterator(out, ec)) {
        if (!folder.is_directory()) continue;
        auto& messages = result.folders[folder.path().filename().string()];
        // Messages only: undbx keeps a "deleted" folder beside them.
        for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
            if (!file.is_regular_file()) continue;
            std::ifstream in(file.path(), std::ios::binary);
            messages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::sort(messages.begin(), messages.end());
    }
    return result;
}

}  // namespace pst::testing
