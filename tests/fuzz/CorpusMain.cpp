// Runs a fuzz target over its seeds without a fuzzing compiler: every file of the folders (or the
// files) named on the command line, whole and cut short at each halving of its length, one call
// each. A fault traps as it would under the fuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

std::vector<std::uint8_t> readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg)) {
            for (const fs::directory_entry &e : fs::directory_iterator(arg))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else if (fs::is_regular_file(arg)) {
            files.push_back(arg);
        } else {
            std::fprintf(stderr, "no such seed file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    // A target without seeds checks nothing.
    if (files.empty()) {
        std::fprintf(stderr, "no seeds\n");
        return 2;
    }
    std::sort(files.begin(), files.end());
    std::size_t runs = 0;
    for (const fs::path &file : files) {
        std::printf("%s\n", file.filename().c_str());
        std::fflush(stdout);
        const std::vector<std::uint8_t> bytes = readFile(file);
        for (std::size_t size = bytes.size();; size /= 2) {
            // A copy of exactly the size, so that reading past it is caught by a sanitizer.
            const std::vector<std::uint8_t> input(bytes.begin(), bytes.begin() + std::ptrdiff_t(size));
            static const std::uint8_t none = 0;
            LLVMFuzzerTestOneInput(input.empty() ? &none : input.data(), input.size());
            ++runs;
            if (size == 0)
                break;
        }
    }
    std::printf("%zu seeds, %zu runs\n", files.size(), runs);
    return 0;
}
