// The tests' and benchmarks' own files: whole files read and written in one call, file modes and
// listings, and scratch folders removed with everything in them. Part of the support library
// (tests/support/*.cpp), which links neither GoogleTest nor anything else of a test framework.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>

#include <string>
#include <string_view>
#include <vector>

namespace vesk_test {

// The whole file; empty when it cannot be read.
std::string read_file(const std::string &path);

// Replaces the file with `bytes`, making its folders first.
void write_file(const std::string &path, std::string_view bytes);

bool file_exists(const std::string &path);

// `size` bytes that do not compress, the same for the same seed.
std::string random_bytes(size_t size, uint64_t seed);

// The permission bits, or (mode_t)-1 when the path does not exist.
mode_t mode_of(const std::string &path);

// Every file below `root`, as paths relative to it, sorted.
std::vector<std::string> list_files(const std::string &root);

// Little-endian numbers read from a file's bytes (a string or a byte vector) at a byte offset.
template <typename T, typename Bytes>
T value_at(const Bytes &bytes, size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}
template <typename Bytes>
uint32_t u32_at(const Bytes &bytes, size_t at) {
    return value_at<uint32_t>(bytes, at);
}
template <typename Bytes>
uint64_t u64_at(const Bytes &bytes, size_t at) {
    return value_at<uint64_t>(bytes, at);
}
template <typename Bytes>
int64_t s64_at(const Bytes &bytes, size_t at) {
    return value_at<int64_t>(bytes, at);
}

// A fresh folder under /tmp, removed with everything in it when the record goes, by the process
// that made it only: a child forked from a test that ends through exit() runs the destructors of
// its copies of the parent's records (a process-wide one such as the TLS tests' key and
// certificate among them), and must not take away a folder that the parent goes on using.
struct Scratch_Folder {
    std::string path;  // ends in '/'
    pid_t owner = -1;  // the process that made the folder

    Scratch_Folder();
    ~Scratch_Folder();
    Scratch_Folder(const Scratch_Folder &) = delete;
    Scratch_Folder &operator=(const Scratch_Folder &) = delete;

    std::string operator/(std::string_view name) const { return path + std::string(name); }
};

}  // namespace vesk_test
