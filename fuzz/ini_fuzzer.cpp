// The link's INI value reader on arbitrary files. The value buffers are
// exactly as large as the reader is told, so that a write past them is caught.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "link/pub.h"

namespace {
// Aborting makes the fuzzer keep the input as a crash; the key says which of the reads below
// failed.
[[noreturn]] void fault(const char *what, const char *key)
{
    std::fprintf(stderr, "INI reader fault: %s (key %s)\n", what, key);
    std::abort();
}

std::string folder;
std::string file;

void removeFile()
{
    unlink(file.c_str());
    rmdir(folder.c_str());
}

// The first call makes the folder and silences the log; later calls return the same path, so each
// input rewrites one file.
const std::string &fuzzFile()
{
    if (file.empty()) {
        Pub_SetLogLevel(0);
        const char *tmp = std::getenv("TMPDIR");
        std::string f = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantor-ini-XXXXXX";
        if (!mkdtemp(f.data()))
            std::abort();
        folder = f;
        file = folder + "/rwconfig.dat";
        // Registered once both names are set, since the handler works from them. It unlinks the
        // file first because rmdir removes only an empty folder.
        std::atexit(removeFile);
    }
    return file;
}

void readKey(const char *key, int valueSize, const char *path)
{
    std::unique_ptr<char[]> value(new char[valueSize]);
    // The fill holds no zero byte, so a terminator found afterwards was written by the reader.
    std::memset(value.get(), 'Z', static_cast<size_t>(valueSize));
    const int result = Pub_GetValueBySectionName(key, value.get(), valueSize, path);
    // The key is absent, which is a valid answer, so the buffer is not judged.
    if (result == -1)
        return;
    if (result != 0)
        fault("an existing file gave neither a value nor 'absent'", key);
    // Checked before strchr, which would otherwise run past the buffer.
    const void *end = std::memchr(value.get(), '\0', static_cast<size_t>(valueSize));
    if (!end)
        fault("the value is not terminated within its buffer", key);
    if (std::strchr(value.get(), '/'))
        fault("the value keeps a remark", key);
    Pub_TrimString(value.get());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = fuzzFile();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    for (const char *key : {"COMMON/debuglevel", "COMMON/comdev", "General/x", "a b/c%20d"}) {
        readKey(key, 256, path.c_str());
        // Size 1 has room for the terminator alone, size 5 for four characters and the terminator.
        readKey(key, 1, path.c_str());
        readKey(key, 5, path.c_str());
    }
    return 0;
}
