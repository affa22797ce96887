// A test tool: saves a source file into new personal-folder files through
// the engine program, as the save does (support/engine_save_driver.h).
//
//   engine_save [--split BYTES] ENGINE SOURCE OUTPUT_FOLDER PST_NAME
//       prints SAVE<TAB>listed<TAB>saved<TAB>refused<TAB>unopened<TAB>splits
//       and one PST<TAB>file<TAB>store name line per file the engine made;
//       exits 1 when the engine refused an item or did not start.
//   engine_save --synthetic ITEMS FILE
//       writes a synthetic source of ITEMS small mail items.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/engine_save_driver.h"
#include "support/synthetic_store.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--synthetic") {
        try {
            pst::testing::WriteSyntheticStore(argv[3], std::atoi(argv[2]));
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s\n", failure.what());
            return 1;
        }
        return 0;
    }
    pst::testing::EngineSaveRequest request;
    if (argc == 7 && std::string_view(argv[1]) == "--split") {
        request.split_size = std::strtoull(argv[2], nullptr, 10);
        argv += 2;
        argc -= 2;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: engine_save [--split BYTES] ENGINE SOURCE OUTPUT_FOLDER PST_NAME\n"
                             "       engine_save --synthetic ITEMS FILE\n");
        return 2;
    }
    request.engine_program = argv[1];
    request.source = argv[2];
    request.output_folder = std::filesystem::weakly_canonical(std::filesystem::absolute(argv[3]));
    request.pst_name = argv[4];
    request.input_folder = request.output_folder.parent_path() / (request.output_folder.filename().string() + ".in");
    const pst::testing::EngineSaveOutcome outcome = pst::testing::SaveThroughEngine(request);
    if (!outcome.error.empty()) std::fprintf(stderr, "%s\n", outcome.error.c_str());
    std::printf("SAVE\t%zu\t%zu\t%zu\t%zu\t%zu\n", outcome.items_listed, outcome.items_saved, outcome.items_refused,
                outcome.items_unopened, outcome.splits);
    for (std::size_t i = 0; i < outcome.pst_files.size(); ++i) {
        std::printf("PST\t%s\t%s\n", outcome.pst_files[i].c_str(), outcome.store_names[i].c_str());
    }
    return outcome.started && outcome.error.empty() && outcome.items_refused == 0 ? 0 : 1;
}
