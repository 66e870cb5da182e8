// Runs a fuzz target over the files named on the command line (or every file in the folders
// named), for builds without libFuzzer: the committed corpus becomes a regression test.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int RunFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0, count = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) == 0 && S_ISDIR(st.st_mode)) {
      DIR* dir = opendir(argv[i]);
      while (dir != nullptr) {
        dirent* entry = readdir(dir);
        if (entry == nullptr)
          break;
        if (entry->d_name[0] == '.')
          continue;
        failures += RunFile(std::string(argv[i]) + "/" + entry->d_name);
        ++count;
      }
      if (dir != nullptr)
        closedir(dir);
    } else {
      failures += RunFile(argv[i]);
      ++count;
    }
  }
  std::printf("%d inputs run, %d unreadable\n", count, failures);
  return failures == 0 && count > 0 ? 0 : 1;
}
