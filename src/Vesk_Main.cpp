// The entry point of the one executable: the first argument picks the mode.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc < 2 || std::strcmp(argv[1], "help") == 0) {
        std::printf("Vesk version control. Commands: help\n");
        return 0;
    }
    std::fprintf(stderr, "Error: Unknown command '%s'\n", argv[1]);
    return 2;
}
