// Whole files, modes, listings and scratch folders for tests and benchmarks.
#include "Test_Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace vesk_test {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

bool file_exists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string random_bytes(size_t size, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        uint64_t value = generator();
        std::memcpy(bytes.data() + i, &value, std::min<size_t>(8, size - i));
    }
    return bytes;
}

mode_t mode_of(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return (mode_t)-1;
    return st.st_mode & 07777;
}

std::vector<std::string> list_files(const std::string &root) {
    std::vector<std::string> out;
    for (auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

Scratch_Folder::Scratch_Folder() {
    // Under TMPDIR when set: the test script gives the suite a folder of its own and checks that
    // nothing is left in it.
    const char *root = getenv("TMPDIR");
    std::string name = std::string(root && *root ? root : "/tmp") + "/vesk_test_XXXXXX";
    if (!mkdtemp(name.data())) std::abort();  // nothing a test could do without its folder
    path = name + "/";
    owner = getpid();
}

Scratch_Folder::~Scratch_Folder() {
    if (getpid() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace vesk_test
