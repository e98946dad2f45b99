// Settings files come from the user's disk and may hold anything. Input: the
// file's bytes. Reading must take any bytes, and writing one key must leave
// every other key reading as before and the written one reading back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Profile.h"

namespace {

const std::string& File() {
    static const std::string path = [] {
        // Every write is flushed to the disk: in memory when there is a
        // memory file system, so the fuzzer is not held up by the disk.
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(base) + "/lv-fuzz-profile-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl + "/settings.ini";
    }();
    return path;
}

struct Probe {
    const char *section, *key;
};
const Probe kProbes[] = {{"formmein", "top"}, {"formmein", "left"},   {"formmein", "stay"},
                         {"tim_kankaku", "byou"}, {"load_dir", "dir"}, {"a", "b"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& f = File();
    FILE* out = fopen(f.c_str(), "wb");
    if (!out) std::abort();
    if (size && fwrite(data, 1, size, out) != size) std::abort();
    fclose(out);

    std::string before[std::size(kProbes)];
    for (size_t i = 0; i < std::size(kProbes); ++i) {
        before[i] = lv::GetPrivateProfileString(kProbes[i].section, kProbes[i].key, "\x01", 2048, f);
        if (before[i].size() > 2047) std::abort();
    }
    lv::TIniFile ini(f);
    (void)ini.ReadInteger("tim_kankaku", "byou", 2000);
    (void)ini.ReadBool("formmein", "stay", false);

    // The written key is chosen by the input, so every probe gets its turn.
    const size_t w = size ? data[0] % std::size(kProbes) : 0;
    const std::string value = " written \"value\" ";
    if (!lv::WritePrivateProfileString(kProbes[w].section, kProbes[w].key, value, f)) std::abort();
    for (size_t i = 0; i < std::size(kProbes); ++i) {
        const std::string now = lv::GetPrivateProfileString(kProbes[i].section, kProbes[i].key, "\x01", 2048, f);
        // Another probe may share the written key's name and section only if
        // it is the same probe; all others read as before.
        if (i == w ? now != value : now != before[i]) std::abort();
    }
    return 0;
}
