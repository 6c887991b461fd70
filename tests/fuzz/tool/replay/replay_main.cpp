// Runs one of the tool's fuzz targets once on each of a few fixed inputs,
// without the fuzzer: the suite's ordinary (gcc, sanitized) build replays the
// committed corpus and the generated regression inputs this way, so that an
// input the fuzz job once failed on is run on every change.
//
//   fuzz_tool_<name>_replay <file or folder>...
//
// A folder stands for each regular file in it, in name order. A check the
// target breaks aborts the program as it would the fuzzer; an argument that
// gives no input at all is an error, so a moved corpus never passes unnoticed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

// The inputs an argument names; empty when it names none.
std::vector<fs::path> inputsOf(const fs::path &argument) {
    std::error_code ec;
    if (fs::is_regular_file(argument, ec)) return {argument};
    std::vector<fs::path> files;
    if (!fs::is_directory(argument, ec)) return files;
    for (const fs::directory_entry &entry : fs::directory_iterator(argument, ec))
        if (entry.is_regular_file(ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

bool readAll(const fs::path &path, std::vector<uint8_t> *bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file or folder>...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::vector<fs::path> found = inputsOf(argv[i]);
        if (found.empty()) {
            std::fprintf(stderr, "no input in %s\n", argv[i]);
            return 1;
        }
        inputs.insert(inputs.end(), found.begin(), found.end());
    }

    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<uint8_t> bytes;
    for (const fs::path &path : inputs) {
        if (!readAll(path, &bytes)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s (%zu bytes)\n", path.c_str(), bytes.size());
        // The fuzzer never passes a null pointer, not even for an empty input.
        static const uint8_t nothing = 0;
        LLVMFuzzerTestOneInput(bytes.empty() ? &nothing : bytes.data(), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs passed\n", inputs.size());
    return 0;
}
