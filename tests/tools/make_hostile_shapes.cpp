// Writes the hostile files of support/hostile_shapes.h into a folder, one
// .ost file each, so that a scan and listing of them can be timed:
//   make_hostile_shapes DIR
//   /usr/bin/time -v build/tests/scan_dump DIR/zlib-block-named-often.ost
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/hostile_shapes.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_hostile_shapes DIR\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (const auto& shape : {pst::testing::NamedMapManyNames(), pst::testing::ZlibBlockNamedOften(),
                              pst::testing::SubnodeBlockNamedOften()}) {
        const std::filesystem::path path = folder / (std::string(shape.name) + ".ost");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(shape.bytes.data()), static_cast<std::streamsize>(shape.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\t%zu bytes\n", path.c_str(), shape.bytes.size());
    }
    return 0;
}
