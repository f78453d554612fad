// Started by tst_launcher in place of a real program: writes its argument list
// (argv[0] included, each followed by a NUL byte) to the file named by
// VANTOR_ARG_RECORD, by way of a temporary file renamed into place, so that a
// reader never sees half a record. Plain C++: nothing but the program runs.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char *argv[])
{
    const char *record = std::getenv("VANTOR_ARG_RECORD");
    if (!record)
        return 2;
    const std::string partial = std::string(record) + ".partial";
    std::FILE *file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return 3;
    for (int i = 0; i < argc; ++i) {
        const std::string arg(argv[i]);
        std::fwrite(arg.data(), 1, arg.size(), file);
        std::fputc('\0', file);
    }
    std::fclose(file);
    return std::rename(partial.c_str(), record) == 0 ? 0 : 4;
}
